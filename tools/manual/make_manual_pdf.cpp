// Typesets the user manual from its Markdown source into a PDF file with Qt's own text layout and PDF writer, so
// the build needs no document tool beyond Qt and a font.
//   make-manual-pdf <manual.md> <output.pdf>
// Runs on the offscreen platform plugin: no display is needed.
#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <cstdio>

namespace {

// Markdown tables come out as wide as their longest cells, past the page's edge: each is made as wide as the page,
// its first column a third of it, with a thin grid, its header row repeated where it goes on to the next page.
void FitTables(QTextDocument& doc) {
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        QList<QTextLength> columns;
        const int n = table->columns();
        for (int c = 0; c < n; ++c)
            columns << QTextLength(QTextLength::PercentageLength,
                                   n == 2 ? (c == 0 ? 34.0 : 66.0) : 100.0 / std::max(n, 1));
        format.setColumnWidthConstraints(columns);
        format.setHeaderRowCount(1);
        format.setCellPadding(3);
        format.setCellSpacing(0);
        format.setBorder(1);
        format.setBorderBrush(QColor(160, 160, 160));
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        table->setFormat(format);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-manual-pdf <manual.md> <output.pdf>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make-manual-pdf: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString partial = output + QStringLiteral(".part");
    {
        QPdfWriter pdf(partial);
        pdf.setTitle(QStringLiteral("Orvane User Manual"));
        pdf.setCreator(QStringLiteral("Orvane"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                      QPageLayout::Millimeter));
        pdf.setResolution(300);

        QTextDocument doc;
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(10.5);
        doc.setDefaultFont(font);
        doc.setDefaultStyleSheet(QStringLiteral("h1 { color: #1b3a6b; } h2 { color: #1b3a6b; } "
                                                "code { font-family: 'DejaVu Sans Mono'; }"));
        doc.setMarkdown(markdown);
        // A path or an option longer than its cell breaks where it must, rather than running past the cell.
        QTextOption wrapping = doc.defaultTextOption();
        wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(wrapping);
        FitTables(doc);
        doc.print(&pdf); // lays the text out on the writer's pages and numbers them
    }
    QFile::remove(output);
    if (!QFile::rename(partial, output)) {
        std::fprintf(stderr, "make-manual-pdf: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
