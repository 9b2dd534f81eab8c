#pragma once
// The idle screen: while nobody presents, the projector shows the station's description, its addresses and port
// and whether a password is needed, in letters large enough to read from the back of a room (the address lines
// are about a twelfth of the screen's height). The station's shell shows it over the primary screen, behind
// every other window, and hides it when a presenter is shown; Escape or a left click hides it until the next
// presenter has come and gone. A right click, F10 or the menu key opens the station's menu, as its last line says.

#include "station/StationAddressText.h"

#include <QRect>
#include <QWidget>
#include <string>
#include <vector>

class QPainter;

class IdleScreen : public QWidget {
    Q_OBJECT
public:
    explicit IdleScreen(QWidget* parent = nullptr);

    // Shows these lines from the next paint on (repaints only when they changed).
    void setLines(const addresstext::IdleLines& lines);
    const addresstext::IdleLines& lines() const { return m_lines; }
    // The key fingerprint, drawn small above the menu line; empty: no line.
    void setFingerprint(const std::string& fingerprint);
    // The presenting page's address, shown in a corner with its QR code (empty: none).
    void setPageAddress(const std::string& url);
    const QRect& pageAddressRect() const { return m_pageRect; }
    // Covers the primary screen and shows the window, lowered behind the others.
    void showOverScreen();

    // Where each line was drawn at the last paint, top to bottom: title, heading, addresses…, port, password,
    // the key fingerprint (when there is one), and the line on the menu and on putting the screen away.
    const std::vector<QRect>& lineRects() const { return m_lineRects; }

signals:
    // Escape or a left click: the person at the station wants its desktop back.
    void dismissed();
    // A right click, F10 or the menu key: the station's menu (the tray's), for a desktop whose tray is out of reach.
    void menuRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void paintPageAddress(QPainter& painter);
    addresstext::IdleLines m_lines;
    std::string m_fingerprint;
    std::vector<QRect> m_lineRects;
    // The screen code (top right) and the note on which connections are accepted (bottom), looked at every second.
    std::string m_code;
    std::string m_securityLine;
    void CheckAccessLines();
    std::string m_pageUrl;
    QRect m_pageRect; // the QR code and the address under it, at the last paint
};
