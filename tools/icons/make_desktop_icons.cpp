// Renders the programs' own icons, the ones their windows and tray icons show, into PNG files for the
// desktop's icon theme, so the menu entries carry the same pictures as the running programs.
//   make-desktop-icons <output folder>
// writes <output folder>/<size>/orvane-station.png and orvane-presenter.png for each size the theme gets.
// Runs on the offscreen platform plugin: no display is needed.
#include "presenter/PresenterIcons.h"
#include "station/StationIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

namespace {

// The station's icon is drawn at each of these sizes; the presenter's window icon is drawn at 32 and scaled.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

bool Save(const QPixmap& pixmap, const QString& path) {
    if (pixmap.isNull() || !pixmap.save(path, "PNG")) {
        std::fprintf(stderr, "make-desktop-icons: cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-desktop-icons <output folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QIcon station = StationIcon();
    const QPixmap presenter = presenter_icons::WindowIcon().pixmap(32, 32);
    for (int size : kSizes) {
        const QString folder = QStringLiteral("%1/%2x%2").arg(root).arg(size);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "make-desktop-icons: cannot make %s\n", folder.toLocal8Bit().constData());
            return 1;
        }
        const QPixmap presenterSized =
            size == 32 ? presenter : presenter.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!Save(station.pixmap(size, size), folder + QStringLiteral("/orvane-station.png")) ||
            !Save(presenterSized, folder + QStringLiteral("/orvane-presenter.png")))
            return 1;
    }
    return 0;
}
