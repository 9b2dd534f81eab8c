/*
 * Builds the About window from top to bottom in the constructor: a picture if one loads, the
 * version, the address text, a fingerprint label that starts hidden, and the OK button. The
 * fingerprint comes later through setFingerprint, which also decides whether its label shows. The
 * two text getters read the labels back, so they return what the window holds at that moment.
 */
#include "station/AboutDialog.h"

#include "common/Version.h"
#include "common/image/CTPImage.h"
#include "station/DialogParts.h"
#include "station/StationIcon.h"
#include "station/StationIdentity.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The narrowest the address text is wrapped to, in average characters.
constexpr int kConnectColumns = 40;

} // namespace

AboutDialog::AboutDialog(const QString& picturePath, const QString& connectLine, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Orvane"));
    setWindowIcon(StationIcon());
    auto* layout = new QVBoxLayout(this);

    CTPImage picture;
    if (picture.LoadFromFile(picturePath.toLocal8Bit().constData()) == CTPImage::kFileOk && picture.HasPixels()) {
        // The QImage is a view on the pixels of `picture`, with rows of width * 4 bytes (400
        // pixels make 1600). view.copy() below gives the pixmap an image of its own, so nothing
        // depends on `picture` once the constructor returns.
        const QImage view(reinterpret_cast<const uchar*>(picture.Pixels()), int(picture.Width()), int(picture.Height()),
                          qsizetype(picture.Width()) * 4, QImage::Format_RGB32);
        auto* image = new QLabel;
        image->setObjectName(QStringLiteral("picture"));
        image->setPixmap(QPixmap::fromImage(view.copy()));
        layout->addWidget(image, 0, Qt::AlignHCenter);
    }
    auto* name = new QLabel(QStringLiteral("OrvaneStation version %1").arg(QLatin1String(ORVANE_VERSION_STRING)));
    layout->addWidget(name, 0, Qt::AlignHCenter);
    // The wrapped text takes the dialog's whole width, centred within it: a wrapping label given an alignment
    // in the layout is sized to its first word and one line, so only "Presenters" showed.
    m_connect = ConnectLabel(connectLine);
    m_connect->setAlignment(Qt::AlignHCenter);
    // With an average character 7 pixels wide this is 40 * 7 = 280 pixels.
    m_connect->setMinimumWidth(m_connect->fontMetrics().averageCharWidth() * kConnectColumns);
    layout->addWidget(m_connect);
    m_fingerprint = new QLabel;
    m_fingerprint->setObjectName(QStringLiteral("fingerprint"));
    m_fingerprint->setAlignment(Qt::AlignHCenter);
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fingerprint->setVisible(false);
    layout->addWidget(m_fingerprint);

    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(ButtonRow({ok}, ButtonRowPlace::Centred));
}

QString AboutDialog::connectText() const {
    return m_connect->text();
}

void AboutDialog::setFingerprint(const QString& fingerprint) {
    // An empty fingerprint clears the text as well as hiding the label, so fingerprintText() does
    // not return an earlier one.
    m_fingerprint->setText(fingerprint.isEmpty() ? QString()
                                                 : QString::fromStdString(FingerprintLine(fingerprint.toStdString())));
    m_fingerprint->setVisible(!fingerprint.isEmpty());
}

QString AboutDialog::fingerprintText() const {
    return m_fingerprint->text();
}

// Sees the presses that no child widget keeps for itself, so a click on OK goes to the button and
// accepts instead.
void AboutDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        reject();
}
