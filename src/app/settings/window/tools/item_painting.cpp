/*
 * Painting helpers for the Tools tab's custom rows: coloured dots, symbols, scaled fonts, rounded
 * badges, switches, check boxes and word-wrapped captions, all drawn with a caller's QPainter into
 * rectangles the caller computes. Sizing functions such as badgeSize, checkBoxSide and
 * wrappedLineCount use the same measurements as their drawing functions, so a delegate can lay out
 * a row in its size hint and paint it later into the same boxes. Symbols are resolved in three
 * steps: a freedesktop theme icon, then a QStyle standard icon, then a text glyph drawn in the
 * caller's colour.
 */
#include "app/settings/window/tools/item_painting.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QToolTip>
#include <QHelpEvent>
#include <QWidget>

#include <algorithm>

namespace qd::ItemPainting {

// Returns a transparent square pixmap with an antialiased filled circle that touches all four
// edges.
QPixmap dotPixmap(const QColor& colour, int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(0, 0, side, side);
  return pixmap;
}

// The palette's placeholder colour is used as the secondary text colour for captions, counts and
// symbols.
QColor secondaryText(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
QColor orange() { return QColor(230, 126, 0); }
QColor blue() { return QColor(0, 110, 230); }
QColor green() { return QColor(40, 170, 70); }

namespace {

// Where one Symbol's image comes from: a theme icon name, an optional QStyle standard pixmap, and
// a UTF-8 glyph used when neither gives an icon.
struct SymbolSource {
  const char* themeName;
  int standardPixmap;  // -1: none
  const char* glyph;
};

// Maps each Symbol to its source; several symbols share the information icon and differ only in
// use.
SymbolSource sourceOf(Symbol symbol) {
  switch (symbol) {
    case Symbol::readOnly:
      return {"view-visible", -1, "\u25C9"};
    case Symbol::writeOnly:
      return {"document-edit", -1, "\u270E"};
    case Symbol::readWrite:
      return {"view-refresh", -1, "\u21C4"};
    case Symbol::categoryWarning:
      return {"dialog-warning", QStyle::SP_MessageBoxWarning, "\u26A0"};
    case Symbol::unavailable:
      return {"dialog-error", QStyle::SP_MessageBoxWarning, "\u24D8"};
    case Symbol::schema:
      return {"dialog-information", QStyle::SP_MessageBoxInformation, "\u24D8"};
    case Symbol::placeholder:
      return {"applications-utilities", QStyle::SP_FileDialogDetailedView, "\u2692"};
    case Symbol::hint:
      return {"dialog-information", QStyle::SP_MessageBoxInformation, "\u24D8"};
  }
  // Reached only for a value outside the enumerators listed above; its empty theme name and -1
  // lead symbolIcon to return a null icon.
  return {"", -1, "?"};
}

}  // namespace

// The theme icon is tried first; a standard pixmap is asked of the application style only when the
// theme has none and the symbol names one.
QIcon symbolIcon(Symbol symbol) {
  const SymbolSource source = sourceOf(symbol);
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(source.themeName));
  // A null icon with no standard fallback goes back as it is, so callers fall back to the glyph.
  if (!icon.isNull() || source.standardPixmap < 0) return icon;
  return QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(source.standardPixmap));
}

QString symbolGlyph(Symbol symbol) { return QString::fromUtf8(sourceOf(symbol).glyph); }

void drawSymbol(QPainter& painter, const QRect& square, Symbol symbol, const QColor& glyphColour) {
  // Icons are looked up once per symbol: the theme search is not free and rows draw often.
  static QIcon icons[8];
  // The lookup result is cached even when the icon is null, so a missing theme icon is not
  // searched for again on every paint.
  static bool looked[8] = {};
  // The enum value indexes the eight cache slots directly, one slot for each Symbol handled in
  // sourceOf.
  const auto slot = static_cast<std::size_t>(symbol);
  if (!looked[slot]) {
    icons[slot] = symbolIcon(symbol);
    looked[slot] = true;
  }
  if (!icons[slot].isNull()) {
    icons[slot].paint(&painter, square);
    return;
  }
  // Glyph fallback: the glyph's pixel size is the square's height, at least 6, and it is centred
  // in the square in the given colour.
  painter.save();
  QFont font = painter.font();
  font.setPixelSize(std::max(6, square.height()));
  painter.setFont(font);
  painter.setPen(glyphColour);
  painter.drawText(square, Qt::AlignCenter, symbolGlyph(symbol));
  painter.restore();
}

// Scales the base font's point size by designSize/13, so 13 reproduces the base size; with a 10 pt
// base, designSize 11 gives about 8.46 pt. The monospace variant takes the system fixed font but
// still uses the base's size.
QFont sized(const QFont& base, qreal designSize, bool monospace) {
  QFont font = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
  // A font sized in pixels reports no point size; 10 pt is assumed then.
  const qreal basePoints = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
  font.setPointSizeF(basePoints * designSize / 13.0);
  return font;
}

// Text advance and font height plus padding on each side, each dimension raised to the badge's
// minimum side so short labels still give a square badge.
QSize badgeSize(const Badge& badge) {
  const QFontMetrics metrics(badge.font);
  const int width = metrics.horizontalAdvance(badge.text) + 2 * badge.horizontalPadding;
  const int height = metrics.height() + 2 * badge.verticalPadding;
  return {std::max(width, badge.minimumSide), std::max(height, badge.minimumSide)};
}

// Fills a rounded rectangle of exactly badgeSize at topLeft and centres the text in it.
void drawBadge(QPainter& painter, const QPoint& topLeft, const Badge& badge) {
  const QRect rect(topLeft, badgeSize(badge));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(badge.ground);
  painter.drawRoundedRect(rect, badge.radius, badge.radius);
  painter.setFont(badge.font);
  painter.setPen(badge.textColour);
  painter.drawText(rect, Qt::AlignCenter, badge.text);
  painter.restore();
}

// Pill-shaped switch: the track is the palette highlight when on and the mid colour when off, and
// a disabled switch is drawn translucent.
void drawSwitch(QPainter& painter, const QRect& rect, bool on, bool enabled, const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = rect.height() / 2.0;
  QColor track = on ? palette.color(QPalette::Highlight) : palette.color(QPalette::Mid);
  if (!enabled) track.setAlphaF(0.4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(track);
  painter.drawRoundedRect(QRectF(rect), radius, radius);
  // The knob is 4 px shorter than the track and sits 2 px below its top, so it is inset 2 px on
  // top and bottom.
  const qreal knob = rect.height() - 4;
  // QRect::right() is left + width - 1, hence the uneven offsets: for a rect at x 0 of width 32
  // and height 18, the knob is 14 wide, at x 2.5 when off and 31 - 14 - 1.5 = 15.5 when on, so
  // both sides leave the same gap.
  const qreal x = on ? rect.right() - knob - 1.5 : rect.left() + 2.5;
  QColor knobColour = Qt::white;
  if (!enabled) knobColour.setAlphaF(0.7);
  painter.setBrush(knobColour);
  painter.drawEllipse(QRectF(x, rect.top() + 2.0, knob, knob));
  painter.restore();
}

// Side of the style's check box indicator, taken from the widget's style when there is a widget,
// otherwise from the application style.
int checkBoxSide(const QWidget* widget) {
  const QStyle* style = widget ? widget->style() : QApplication::style();
  return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
}

// Has the style draw a check box indicator in rect, with no label and no focus state.
void drawCheckBox(QPainter& painter, const QRect& rect, bool on, bool enabled, const QWidget* widget) {
  QStyleOptionButton option;
  option.rect = rect;
  option.state = (on ? QStyle::State_On : QStyle::State_Off) | (enabled ? QStyle::State_Enabled : QStyle::State_None);
  const QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, widget);
}

// Returns each line's text and baseline relative to the top-left of the text box. Empty text or a
// width of zero or less gives no lines.
std::vector<WrappedLine> wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
  std::vector<WrappedLine> lines;
  if (text.isEmpty() || width <= 0) return lines;
  // A limit below 1 is treated as 1.
  maxLines = std::max(1, maxLines);
  // Line breaks in the text count as spaces: the row has room for a few lines only.
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QTextLayout layout(flat, font);
  QTextOption option;
  // Words that are longer than the width are broken anywhere instead of running past the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    // Counts the line about to be added; when it reaches maxLines, layout stops after it.
    const bool last = static_cast<int>(lines.size()) + 1 == maxLines;
    // Whether characters remain beyond this line; only then is the last line elided.
    const bool textLeft = line.textStart() + line.textLength() < flat.size();
    // The last line that fits takes the rest of the text, elided.
    const QString shown = last && textLeft ? QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width)
                                           : flat.mid(line.textStart(), line.textLength());
    // The baseline is the line's top plus its ascent, which is what drawText at a point expects.
    lines.push_back({shown, QPointF(0, line.y() + line.ascent())});
    if (last) break;
  }
  layout.endLayout();
  return lines;
}

// Never less than 1, so an empty caption still reserves one line of height in row geometry.
int wrappedLineCount(const QString& text, const QFont& font, int width, int maxLines) {
  return std::max<int>(1, static_cast<int>(wrapLines(text, font, width, maxLines).size()));
}

// Lines are drawn at the rect's top-left plus each baseline offset, in the painter's current pen
// colour.
void drawWrapped(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, int maxLines) {
  const std::vector<WrappedLine> lines = wrapLines(text, font, rect.width(), maxLines);
  if (lines.empty()) return;
  painter.save();
  painter.setFont(font);
  for (const WrappedLine& line : lines) painter.drawText(QPointF(rect.topLeft()) + line.baseline, line.text);
  painter.restore();
}

// An empty text hides any tooltip already shown and ignores the event, returning false; otherwise
// it shows the text at the event's global position and returns true.
bool showToolTip(QHelpEvent* event, QWidget* view, const QString& text) {
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return false;
  }
  QToolTip::showText(event->globalPos(), text, view);
  return true;
}

}  // namespace qd::ItemPainting
