/*
 * Draws small monochrome icons with QPainter, either straight onto a painter or into a QIcon.
 * paintGlyph first hands the glyphs that exist as toolbar icons to paintLineIcon, then signal bars
 * to paintSignalBars, and draws the rest itself in its switch. What is drawn here goes through a
 * Pen24, which maps a 24-unit square onto the target rectangle and holds the painter's saved state
 * for as long as it lives. glyphIcon runs the same path on a pixmap, and contentGlyph only
 * translates one enum into another.
 */
#include "app/core/widgets/glyphs.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <cmath>
#include <optional>

#include "app/core/widgets/tool_icons.h"

namespace quorvel {

namespace {

// Draws in a 24×24 design space mapped onto `rect`.
class Pen24 {
 public:
  // Saves the painter's state here and restores it in the destructor, so the caller gets its pen,
  // brush and transform back on every way out. The painter is held by reference and must outlive
  // this object.
  Pen24(QPainter& p, const QRectF& r, const QColor& c) : p_(p) {
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the scale and the drawing is centred along the longer one, so icons
    // never stretch. A 48×30 rectangle gives side 30, a left offset of 9 and a scale of 1.25.
    const double side = std::min(r.width(), r.height());
    p_.translate(r.center().x() - side / 2, r.center().y() - side / 2);
    p_.scale(side / 24.0, side / 24.0);
    // The width is in design units and scales with the icon: at a scale of 1.25 the stroke is 2.5
    // wide.
    QPen pen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p_.setPen(pen);
    p_.setBrush(Qt::NoBrush);
    colour_ = c;
  }
  ~Pen24() { p_.restore(); }
  QPainter& p() { return p_; }
  // The brush stays set until this object ends, so every closed shape drawn afterwards is filled
  // too. Outlines that must stay hollow have to be drawn before this call.
  void fill() { p_.setBrush(colour_); }
  void line(double x1, double y1, double x2, double y2) { p_.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
  // Only a closed shape takes the brush and joins its last point to its first; an open polyline is
  // never filled, even after fill().
  void poly(std::initializer_list<QPointF> pts, bool closed = false) {
    QPolygonF poly(pts);
    closed ? p_.drawPolygon(poly) : p_.drawPolyline(poly);
  }

 private:
  QPainter& p_;
  QColor colour_;
};

void speaker(Pen24& g) { g.poly({{3, 9}, {7, 9}, {12, 5}, {12, 19}, {7, 15}, {3, 15}}, true); }

// The glyphs the toolbar draws already.
std::optional<LineIcon> toolbarIcon(Glyph glyph) {
  switch (glyph) {
    case Glyph::check: return LineIcon::check;
    case Glyph::terminal: return LineIcon::terminal;
    case Glyph::videoSettings: return LineIcon::videoSettings;
    case Glyph::dashboard: return LineIcon::dashboard;
    case Glyph::stop: return LineIcon::stop;
    case Glyph::modeIndependent: return LineIcon::modeIndependent;
    case Glyph::mirror: return LineIcon::modeMirrored;
    case Glyph::span: return LineIcon::modeSpanned;
    case Glyph::add: return LineIcon::add;
    case Glyph::copy: return LineIcon::copy;
    case Glyph::slowVideo: return LineIcon::slowVideo;
    case Glyph::distribute: return LineIcon::distribute;
    case Glyph::linearScale: return LineIcon::linearScale;
    // No value means that paintGlyph has to draw the glyph itself.
    default: return std::nullopt;
  }
}

}  // namespace

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& colour) {
  // An empty rectangle has no area to map the design square onto.
  if (glyph == Glyph::none || rect.isEmpty()) return;
  if (const std::optional<LineIcon> line = toolbarIcon(glyph)) {
    paintLineIcon(painter, *line, rect, colour);
    return;
  }
  // Handled before the Pen24 below exists, because paintSignalBars makes its own from the same
  // rectangle. Nested inside another one, the rectangle would be moved and scaled twice.
  if (glyph == Glyph::signalBars) {
    paintSignalBars(painter, rect, colour, 4);
    return;
  }
  Pen24 g(painter, rect, colour);
  QPainter& p = g.p();
  switch (glyph) {
    default: break;
    case Glyph::addCircle:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      g.line(12, 8, 12, 16);
      g.line(8, 12, 16, 12);
      break;
    case Glyph::download:
      g.line(12, 3, 12, 15);
      g.poly({{7, 10}, {12, 15}, {17, 10}});
      g.line(5, 20, 19, 20);
      break;
    case Glyph::warning:
      g.poly({{12, 3}, {22, 20}, {2, 20}}, true);
      g.line(12, 9, 12, 14);
      g.line(12, 17, 12, 17.2);
      break;
    case Glyph::error:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      g.line(12, 7, 12, 13);
      g.line(12, 16.5, 12, 16.7);
      break;
    case Glyph::info:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      g.line(12, 11, 12, 17);
      g.line(12, 7.5, 12, 7.7);
      break;
    case Glyph::globe:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QPointF(12, 12), 4, 9);
      g.line(3, 12, 21, 12);
      break;
    case Glyph::code:
      g.poly({{8, 7}, {3, 12}, {8, 17}});
      g.poly({{16, 7}, {21, 12}, {16, 17}});
      g.line(14, 5, 10, 19);
      break;
    case Glyph::camera:
      p.drawRoundedRect(QRectF(2, 7, 14, 10), 2, 2);
      g.poly({{16, 10}, {22, 7}, {22, 17}, {16, 14}}, true);
      break;
    case Glyph::picture:
      p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
      g.poly({{5, 18}, {10, 12}, {13, 15}, {16, 11}, {20, 18}});
      p.drawEllipse(QPointF(8, 8.5), 1.5, 1.5);
      break;
    case Glyph::speakerOn:
      speaker(g);
      // QPainter takes angles in sixteenths of a degree, counter-clockwise from three o'clock.
      // From -60° over 120° gives a wave bulging to the right, away from the speaker.
      p.drawArc(QRectF(9, 8, 7, 8), -60 * 16, 120 * 16);
      p.drawArc(QRectF(8, 5, 12, 14), -60 * 16, 120 * 16);
      break;
    case Glyph::speakerOff:
      speaker(g);
      g.line(15, 9, 21, 15);
      g.line(21, 9, 15, 15);
      break;
    case Glyph::monitor:
      p.drawRoundedRect(QRectF(2, 4, 20, 13), 1.5, 1.5);
      g.line(12, 17, 12, 20);
      g.line(8, 20, 16, 20);
      break;
    case Glyph::folder: g.poly({{2, 6}, {9, 6}, {11, 8}, {22, 8}, {22, 19}, {2, 19}}, true); break;
    case Glyph::link:
      p.drawRoundedRect(QRectF(2, 9, 10, 6), 3, 3);
      p.drawRoundedRect(QRectF(12, 9, 10, 6), 3, 3);
      g.line(9, 12, 15, 12);
      break;
    case Glyph::settings:
      p.drawEllipse(QPointF(12, 12), 3, 3);
      // Eight spokes 45° apart, running from radius 6 to radius 9. For i = 0 that is (18, 12) to
      // (21, 12); for i = 1 about (16.2, 16.2) to (18.4, 18.4).
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        g.line(12 + 6 * std::cos(a), 12 + 6 * std::sin(a), 12 + 9 * std::cos(a), 12 + 9 * std::sin(a));
      }
      break;
    case Glyph::clear:
      g.line(6, 6, 18, 18);
      g.line(18, 6, 6, 18);
      break;
    case Glyph::trash:
      g.line(4, 6, 20, 6);
      g.poly({{6, 6}, {7, 21}, {17, 21}, {18, 6}});
      g.poly({{9, 6}, {9, 3}, {15, 3}, {15, 6}});
      break;
    case Glyph::restart:
      // Runs from 60° round to 360°, leaving the upper right open. The arrowhead's corner at (17,
      // 6) sits near the arc's start at about (16, 5.1).
      p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 300 * 16);
      g.poly({{16, 2}, {17, 6}, {13, 7}});
      break;
    case Glyph::calendar:
      p.drawRoundedRect(QRectF(3, 5, 18, 16), 2, 2);
      g.line(3, 10, 21, 10);
      g.line(8, 3, 8, 7);
      g.line(16, 3, 16, 7);
      break;
    case Glyph::timer:
      p.drawEllipse(QPointF(12, 13), 8, 8);
      g.line(12, 13, 12, 9);
      g.line(10, 3, 14, 3);
      break;
    case Glyph::pencil: g.poly({{4, 20}, {5, 15}, {16, 4}, {20, 8}, {9, 19}}, true); break;
    case Glyph::remote:
      p.drawRoundedRect(QRectF(7, 2, 10, 20), 3, 3);
      p.drawEllipse(QPointF(12, 7), 2, 2);
      g.line(10, 13, 14, 13);
      g.line(10, 17, 14, 17);
      break;
    case Glyph::play:
      g.fill();
      g.poly({{7, 4}, {20, 12}, {7, 20}}, true);
      break;
    case Glyph::pause:
      g.fill();
      p.drawRect(QRectF(6, 4, 4, 16));
      p.drawRect(QRectF(14, 4, 4, 16));
      break;
    case Glyph::arrowUp:
      g.line(12, 20, 12, 4);
      g.poly({{6, 10}, {12, 4}, {18, 10}});
      break;
    case Glyph::arrowDown:
      g.line(12, 4, 12, 20);
      g.poly({{6, 14}, {12, 20}, {18, 14}});
      break;
    case Glyph::arrowLeft:
      g.line(20, 12, 4, 12);
      g.poly({{10, 6}, {4, 12}, {10, 18}});
      break;
    case Glyph::arrowRight:
      g.line(4, 12, 20, 12);
      g.poly({{14, 6}, {20, 12}, {14, 18}});
      break;
    case Glyph::bug:
      p.drawEllipse(QRectF(7, 8, 10, 13));
      p.drawArc(QRectF(9, 4, 6, 6), 0, 180 * 16);
      g.line(12, 10, 12, 21);
      for (double y : {11.0, 15.0, 19.0}) {
        g.line(7, y, 3, y - 2);
        g.line(17, y, 21, y - 2);
      }
      break;
    case Glyph::feedback:
      g.poly({{3, 4}, {21, 4}, {21, 16}, {9, 16}, {4, 20}, {4, 16}, {3, 16}}, true);
      g.line(12, 7, 12, 11);
      g.line(12, 13.5, 12, 13.7);
      break;
    case Glyph::send:
      g.poly({{3, 4}, {21, 12}, {3, 20}, {6, 12}}, true);
      g.line(6, 12, 13, 12);
      break;
    case Glyph::email:
      p.drawRoundedRect(QRectF(3, 5, 18, 14), 1.5, 1.5);
      g.poly({{3, 6}, {12, 13}, {21, 6}});
      break;
    case Glyph::systemUpdate:
      // From 100° to 400°, which is 40°: the 60° gap lies at the top, right of centre.
      p.drawArc(QRectF(3, 3, 18, 18), 100 * 16, 300 * 16);
      g.line(12, 7, 12, 15);
      g.poly({{9, 12}, {12, 15}, {15, 12}});
      break;
    case Glyph::aspectRatio:
      p.drawRoundedRect(QRectF(2, 5, 20, 14), 2, 2);
      g.poly({{5, 11}, {5, 8}, {8, 8}});
      g.poly({{16, 16}, {19, 16}, {19, 13}});
      break;
    case Glyph::move:
      g.line(12, 3, 12, 21);
      g.line(3, 12, 21, 12);
      g.poly({{9, 6}, {12, 3}, {15, 6}});
      g.poly({{9, 18}, {12, 21}, {15, 18}});
      g.poly({{6, 9}, {3, 12}, {6, 15}});
      g.poly({{18, 9}, {21, 12}, {18, 15}});
      break;
    case Glyph::film:
      p.drawRoundedRect(QRectF(4, 3, 16, 18), 1.5, 1.5);
      g.line(8, 3, 8, 21);
      g.line(16, 3, 16, 21);
      g.line(8, 12, 16, 12);
      for (double y : {7.0, 12.0, 17.0}) {
        g.line(4, y, 8, y);
        g.line(16, y, 20, y);
      }
      break;
    case Glyph::syncProblem:
      // Two arcs of 150° with gaps of 30° between them; each arrowhead sits at the start of its
      // arc, near 30° and 210°.
      p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
      p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
      g.poly({{18, 3}, {19, 7}, {15, 8}});
      g.poly({{6, 21}, {5, 17}, {9, 16}});
      g.line(12, 8, 12, 13);
      g.line(12, 16, 12, 16.2);
      break;
    // Already painted and returned above.
    case Glyph::signalBars: break;
    case Glyph::clock:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      g.poly({{12, 7}, {12, 12}, {16, 14}});
      break;
    case Glyph::cancel:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      g.line(6, 18, 18, 6);
      break;
    case Glyph::spinner: p.drawArc(QRectF(4, 4, 16, 16), 90 * 16, 270 * 16); break;
    case Glyph::scrollToEnd:
      g.line(12, 3, 12, 16);
      g.poly({{7, 11}, {12, 16}, {17, 11}});
      g.line(5, 20, 19, 20);
      break;
    case Glyph::videoFile:
      g.poly({{5, 2}, {14, 2}, {19, 7}, {19, 22}, {5, 22}}, true);
      // Set after the page outline, so that only the play triangle is filled.
      g.fill();
      g.poly({{10, 10}, {15, 13.5}, {10, 17}}, true);
      break;
  }
}

// Bars with an index below `filled` get the full colour, so 0 or less leaves all four faint and 4
// or more fills them all.
void paintSignalBars(QPainter& painter, const QRectF& rect, const QColor& colour, int filled) {
  Pen24 g(painter, rect, colour);
  QPainter& p = g.p();
  // The bars are 3.5 wide with gaps of 1.5; an outline 2 wide would add 1 on each side and close
  // the gaps.
  p.setPen(Qt::NoPen);
  QColor faint = colour;
  // Replaces the colour's own alpha instead of multiplying it, so a translucent colour also gets
  // faint bars at 0.25.
  faint.setAlphaF(0.25f);
  for (int i = 0; i < 4; ++i) {
    // Heights are 5, 10, 15 and 20, all standing on y = 21: the first bar starts at y = 16, the
    // last at y = 1.
    const double h = 5 + i * 5;
    p.setBrush(i < filled ? colour : faint);
    p.drawRoundedRect(QRectF(3 + i * 5, 21 - h, 3.5, h), 1, 1);
  }
}

Glyph contentGlyph(ContentIcon icon) {
  switch (icon) {
    case ContentIcon::globe: return Glyph::globe;
    case ContentIcon::picture: return Glyph::picture;
    case ContentIcon::camera: return Glyph::camera;
    case ContentIcon::none: break;
  }
  return Glyph::none;
}

QIcon glyphIcon(Glyph glyph, const QColor& colour, int size) {
  // A null icon, so a menu entry without a glyph gets no blank picture.
  if (glyph == Glyph::none) return {};
  // Twice the size in pixels, for sharpness on dense screens: size 18 gives a 36×36 pixmap that
  // counts as 18×18 once its ratio is set.
  QPixmap pixmap(size * 2, size * 2);
  // A new pixmap's contents are undefined until it is filled.
  pixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is changed and copied into the icon.
    QPainter painter(&pixmap);
    paintGlyph(painter, glyph, QRectF(0, 0, size * 2, size * 2), colour);
  }
  // Set only after painting: with the ratio already at 2, the painter would work in logical units
  // and the doubled rectangle would run past the pixmap's edges.
  pixmap.setDevicePixelRatio(2.0);
  return QIcon(pixmap);
}

}  // namespace quorvel
