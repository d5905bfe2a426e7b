// Draws the program's compiled-in images. The artwork is ours: simple
// glyphs on distinct colours so every button reads apart from its neighbours.
// Run: vintrel-icongen <output folder>   (the committed PNGs live in GUI/icons)

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>
#include <functional>

namespace {

using Glyph = std::function<void(QPainter &, const QRectF &)>;

QImage blankImage(int w, int h)
{
    // Filled with transparent because a new QImage's pixels are not initialised; anything not
    // drawn stays see-through.
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// A round tool-button face: face 1 is the normal look, face 2 the hover look
// (lighter, with a bright rim).
QImage buttonFace(int size, const QColor &base, bool hover, const Glyph &glyph)
{
    QImage img = blankImage(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1.5 px on each side so that the rim pen, centred on the edge, stays inside the
    // image: at size 48 the ellipse spans 1.5 to 46.5, and the 2.0 hover pen reaches 0.5 and 47.5.
    const QRectF r(1.5, 1.5, size - 3.0, size - 3.0);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    // Hover lightens the top more (150 against 115) and leaves the bottom at the base colour
    // instead of darkening it by 140.
    const QColor top = hover ? base.lighter(150) : base.lighter(115);
    const QColor bottom = hover ? base : base.darker(140);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setBrush(g);
    p.setPen(QPen(hover ? QColor(255, 255, 255, 230) : QColor(0, 24, 42), hover ? 2.0 : 1.2));
    p.drawEllipse(r);
    // Each glyph starts with no pen and a white brush; glyphs that need outlines or other fills
    // set them themselves.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The glyph box is inset by 24% of the size on each side: at size 48 that is 11.52 px, leaving
    // a square of about 22 px in the middle.
    glyph(p, r.adjusted(size * 0.24, size * 0.24, -size * 0.24, -size * 0.24));
    return img;
}

void glyphPlay(QPainter &p, const QRectF &r)
{
    QPolygonF t;
    // A right-pointing triangle whose left edge sits 15% in from the box's left.
    t << QPointF(r.left() + r.width() * 0.15, r.top()) << QPointF(r.right(), r.center().y())
      << QPointF(r.left() + r.width() * 0.15, r.bottom());
    p.drawPolygon(t);
}

void glyphPause(QPainter &p, const QRectF &r)
{
    // Two bars of 32% each, 8% in from either side, leave a 20% gap between them (1 − 0.16 −
    // 0.64).
    const qreal w = r.width() * 0.32;
    p.drawRect(QRectF(r.left() + r.width() * 0.08, r.top(), w, r.height()));
    p.drawRect(QRectF(r.right() - r.width() * 0.08 - w, r.top(), w, r.height()));
}

void glyphStop(QPainter &p, const QRectF &r)
{
    p.drawRect(r.adjusted(r.width() * 0.08, r.height() * 0.08, -r.width() * 0.08, -r.height() * 0.08));
}

void glyphRecord(QPainter &p, const QRectF &r)
{
    // The disc takes a pale pink fill in place of the default white.
    p.setBrush(QColor(255, 235, 235));
    p.drawEllipse(r.adjusted(r.width() * 0.05, r.height() * 0.05, -r.width() * 0.05, -r.height() * 0.05));
}

void glyphText(QPainter &p, const QRectF &r, const QString &text)
{
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(int(r.height() * 0.95));
    p.setFont(f);
    // The pen must be set because glyphs arrive with no pen and drawText paints with the pen, not
    // the brush.
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

void glyphGraph(QPainter &p, const QRectF &r)
{
    p.setBrush(Qt::NoBrush);
    // Stroked only, with no fill; the pen is 10% of the box width, with round caps and joins.
    p.setPen(QPen(Qt::white, r.width() * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF line;
    line << QPointF(r.left(), r.bottom() - r.height() * 0.2) << QPointF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.35)
         << QPointF(r.left() + r.width() * 0.6, r.bottom() - r.height() * 0.35) << QPointF(r.right(), r.top());
    p.drawPolyline(line);
}

void glyphData(QPainter &p, const QRectF &r)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, r.width() * 0.08));
    p.drawRect(r);
    // Two horizontal lines at a third and at two thirds, plus one vertical line at the centre,
    // split the outline into six cells.
    for (int i = 1; i < 3; ++i) {
        const qreal y = r.top() + r.height() * i / 3.0;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
}

void glyphArrowDown(QPainter &p, const QRectF &r)
{
    QPolygonF a;
    const qreal cx = r.center().x();
    // A shaft 36% of the width wide runs down to the middle, then the head spans the full width
    // and ends 10% above the bottom.
    a << QPointF(cx - r.width() * 0.18, r.top()) << QPointF(cx + r.width() * 0.18, r.top())
      << QPointF(cx + r.width() * 0.18, r.center().y()) << QPointF(r.right(), r.center().y())
      << QPointF(cx, r.bottom() - r.height() * 0.1) << QPointF(r.left(), r.center().y())
      << QPointF(cx - r.width() * 0.18, r.center().y());
    p.drawPolygon(a);
    // A thin bar, 6% of the height, along the bottom edge.
    p.drawRect(QRectF(r.left(), r.bottom() - r.height() * 0.06, r.width(), r.height() * 0.06));
}

void glyphSave(QPainter &p, const QRectF &r)
{
    p.drawRect(r);
    // The white body first, then a dark strip across the top and a pale panel in the lower part,
    // each covering the body.
    p.setBrush(QColor(0, 91, 153));
    p.drawRect(QRectF(r.left() + r.width() * 0.2, r.top(), r.width() * 0.6, r.height() * 0.35));
    p.setBrush(QColor(220, 230, 240));
    p.drawRect(QRectF(r.left() + r.width() * 0.15, r.top() + r.height() * 0.55, r.width() * 0.7, r.height() * 0.35));
}

void glyphCombine(QPainter &p, const QRectF &r)
{
    const qreal w = r.width() * 0.55;
    p.setBrush(QColor(235, 245, 255));
    p.drawRect(QRectF(r.left(), r.top(), w, w));
    p.setBrush(Qt::white);
    // The second square is drawn last, so it overlaps the first at the box's centre.
    p.drawRect(QRectF(r.right() - w, r.bottom() - w, w, w));
}

void glyphDelete(QPainter &p, const QRectF &r)
{
    p.setBrush(Qt::NoBrush);
    // A pen 16% of the width wide with round caps, drawn along both diagonals.
    p.setPen(QPen(Qt::white, r.width() * 0.16, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void glyphCamera(QPainter &p, const QRectF &r)
{
    const QRectF body(r.left(), r.top() + r.height() * 0.2, r.width(), r.height() * 0.7);
    p.drawRoundedRect(body, r.width() * 0.1, r.width() * 0.1);
    p.drawRect(QRectF(r.left() + r.width() * 0.3, r.top(), r.width() * 0.4, r.height() * 0.25));
    p.setBrush(QColor(60, 60, 60));
    // The dark lens is centred on the body, with a radius of 30% of the body's height.
    p.drawEllipse(body.center(), body.height() * 0.3, body.height() * 0.3);
}

void glyphExport(QPainter &p, const QRectF &r)
{
    p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.3, r.width() * 0.7, r.height() * 0.7));
    QPolygonF a;
    a << QPointF(r.right(), r.top()) << QPointF(r.right(), r.top() + r.height() * 0.5)
      << QPointF(r.right() - r.width() * 0.5, r.top());
    p.setBrush(QColor(255, 240, 180));
    // A pale triangle in the top-right corner, beside the sheet drawn lower left.
    p.drawPolygon(a);
}

void glyphRefresh(QPainter &p, const QRectF &r)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, r.width() * 0.14, Qt::SolidLine, Qt::FlatCap));
    // Angles are in sixteenths of a degree: the arc starts at 30° and runs 280° counter-clockwise,
    // leaving an 80° gap on the right where the arrowhead goes.
    p.drawArc(r.adjusted(r.width() * 0.08, r.height() * 0.08, -r.width() * 0.08, -r.height() * 0.08), 30 * 16, 280 * 16);
    // The head is filled, so the stroke pen is dropped and the white brush is set again.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPolygonF a;
    a << QPointF(r.right(), r.top()) << QPointF(r.right(), r.center().y()) << QPointF(r.center().x() + r.width() * 0.1, r.top() + r.height() * 0.2);
    p.drawPolygon(a);
}

bool save(const QImage &img, const QString &dir, const QString &name)
{
    const QString path = dir + "/" + name;
    // A failure is reported to stderr and returned, so main can still write the other images and
    // then exit with 1.
    if (!img.save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

QImage logo()
{
    QImage img(1130, 976, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The glow fades from a faint blue at the centre to fully transparent at radius 520, the
    // ellipse's horizontal radius.
    QRadialGradient g(QPointF(565, 488), 520);
    g.setColorAt(0, QColor(3, 125, 207, 70));
    g.setColorAt(1, QColor(0, 107, 179, 0));
    p.setBrush(g);
    p.drawEllipse(QPointF(565, 488), 520, 470);
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(200);
    p.setFont(f);
    // Half-transparent blue text over the glow.
    p.setPen(QColor(0, 91, 153, 110));
    p.drawText(QRectF(0, 0, 1130, 976), Qt::AlignCenter, "Vintrel");
    return img;
}

QImage titleButton(bool closeGlyph)
{
    QImage img = blankImage(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 91, 153));
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // true gives a cross; false gives two overlapping outlined squares.
    if (closeGlyph) {
        p.drawLine(QPointF(7, 7), QPointF(17, 17));
        p.drawLine(QPointF(17, 7), QPointF(7, 17));
    } else {
        p.drawRect(QRectF(9, 6, 9, 8));
        p.drawRect(QRectF(6, 10, 9, 8));
    }
    return img;
}

QImage comboArrow(const QColor &c)
{
    QImage img = blankImage(22, 22);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF t;
    // A downward triangle in the given colour; main makes one white and one grey.
    t << QPointF(5, 8) << QPointF(17, 8) << QPointF(11, 15);
    p.drawPolygon(t);
    return img;
}

// Qt turns this into a bitmap mask: opaque black is the shape and opaque
// white the rest. A transparent background would also become black.
QImage mask()
{
    QImage img(48, 48, QImage::Format_ARGB32);
    // Filled with opaque white first, so that only the black disc becomes the shape of the mask.
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(1, 1, 46, 46));
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    // A QGuiApplication must exist before QFont and text drawing can be used.
    QGuiApplication app(argc, argv);
    // The output folder comes from the first argument, or else the default relative folder.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("GUI/icons");
    QDir().mkpath(dir);

    struct Button {
        const char *name;
        int size;
        QColor colour;
        Glyph glyph;
    };
    // Each button gets a face 1 (normal) and a face 2 (hover) at the size given here, 45 or 48 px.
    const QList<Button> buttons = {
        {"VtrGraph", 48, QColor(0, 140, 90), glyphGraph},
        {"VtrData", 48, QColor(120, 80, 200), glyphData},
        {"VtrPause", 45, QColor(230, 150, 0), glyphPause},
        {"VtrStop", 45, QColor(90, 90, 100), glyphStop},
        {"VtrRecord", 45, QColor(200, 20, 30), glyphRecord},
        {"VtrZero", 45, QColor(0, 150, 170), [](QPainter &p, const QRectF &r) { glyphText(p, r, "0"); }},
        {"testplay", 45, QColor(30, 160, 40), glyphPlay},
        {"VtrDownload", 48, QColor(3, 125, 207), glyphArrowDown},
        {"VtrSave", 45, QColor(20, 60, 140), glyphSave},
        {"VtrCombineData", 48, QColor(160, 100, 30), glyphCombine},
        {"VtrDeleteIcon", 48, QColor(170, 30, 80), glyphDelete},
        {"VtrTakeImage", 48, QColor(60, 110, 130), glyphCamera},
        {"VtrExportImage", 48, QColor(110, 130, 20), glyphExport},
        {"VtrRefresh", 45, QColor(0, 107, 179), glyphRefresh},
    };

    bool ok = true;
    for (const Button &b : buttons) {
        // &= evaluates its right side every time, so every image is attempted even after a
        // failure, and ok ends false if any save failed.
        ok &= save(buttonFace(b.size, b.colour, false, b.glyph), dir, QString::fromLatin1(b.name) + "1.png");
        ok &= save(buttonFace(b.size, b.colour, true, b.glyph), dir, QString::fromLatin1(b.name) + "2.png");
    }
    ok &= save(logo(), dir, "VintrelBackgroundLogo.png");
    ok &= save(titleButton(true), dir, "close.png");
    ok &= save(titleButton(false), dir, "float.png");
    ok &= save(comboArrow(Qt::white), dir, "comboarrow.png");
    ok &= save(comboArrow(QColor(150, 150, 150)), dir, "disabledComboarrow.png");
    ok &= save(mask(), dir, "mask.png");
    // A fully transparent 48×48 image.
    ok &= save(blankImage(48, 48), dir, "blank.png");
    return ok ? 0 : 1;
}
