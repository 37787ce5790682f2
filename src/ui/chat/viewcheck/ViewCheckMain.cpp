// Loads one PDF with QtPdf and reads every page's size, so the viewer knows the file opens in reasonable time
// before it opens the file itself. Exit status 0 when the document opened and has pages, 1 otherwise.
//
//   vellumbright-pdf-viewcheck <file.pdf>

#include <QGuiApplication>
#include <QPdfDocument>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: vellumbright-pdf-viewcheck <file.pdf>\n", stderr);
        return 2;
    }
    QPdfDocument document;
    if (document.load(QString::fromLocal8Bit(argv[1])) != QPdfDocument::Error::None) {
        return 1;
    }
    const int pages = document.pageCount();
    if (pages <= 0) {
        return 1;
    }
    // The viewer lays out every page by its size: reading them all is what takes long in a hostile file.
    double area = 0;
    for (int page = 0; page < pages; ++page) {
        const QSizeF size = document.pagePointSize(page);
        area += size.width() * size.height();
    }
    std::printf("%d pages, %.0f square points\n", pages, area);
    return 0;
}
