/*
 * Item delegate that draws the Tools tab's detail list, which has three kinds of row: section
 * headers, tool rows with switch, name, badges, caption and schema symbol, and operation rows
 * drawn as a shared rounded panel of check boxes beneath their tool. geometry() is the single
 * layout source: sizeHint measures a row of width rowWidth_ from it, paint draws into it, and
 * helpEvent hit-tests tooltips against it. The row kind and its values come from the
 * ToolDetailModel roles, and the drawing comes from the ItemPainting helpers. Mouse handling for
 * editing is not done here, because editorEvent claims no events.
 */
#include "app/settings/window/tools/tool_detail_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTreeView>

#include "app/settings/window/tools/item_painting.h"
#include "app/settings/window/tools/tool_detail_model.h"

namespace qd {

namespace {

using Kind = ToolDetailModel::Kind;
using ItemPainting::Symbol;

// Horizontal layout constants in pixels. Tool rows use the paddings, disclosure width and schema
// side; operation rows sit in a panel inset by panelLeft and panelRight, with their check box a
// further panelIndent in.
constexpr int leftPadding = 8;
constexpr int rightPadding = 8;
constexpr int disclosureWidth = 12;
constexpr int schemaSide = 18;
constexpr int panelLeft = 24;
constexpr int panelRight = 12;
constexpr int panelIndent = 36;

// The five fonts of one row style, all derived from one base font.
struct Fonts {
  QFont name;
  QFont caption;
  QFont badge;
  QFont operation;
  QFont sectionTitle;
};

// Builds the set of fonts from the widget's font, or from the application font when there is no
// widget; the name, badge and operation fonts are monospace.
const Fonts& fontsFor(const QFont& base) {
  return ItemPainting::perBaseFont(base, [](const QFont& font) {
    QFont badge = ItemPainting::sized(font, 9, true);
    badge.setWeight(QFont::Medium);
    return Fonts{ItemPainting::sized(font, 13, true), ItemPainting::sized(font, 11), badge,
                 ItemPainting::sized(font, 11, true), ItemPainting::sized(font, 12)};
  });
}

// Icon for a section header; readWrite and any other value fall through to the read-write symbol.
Symbol sectionSymbol(int section) {
  switch (static_cast<ToolLibrary::Section>(section)) {
    case ToolLibrary::Section::readOnly:
      return Symbol::readOnly;
    case ToolLibrary::Section::writeOnly:
      return Symbol::writeOnly;
    case ToolLibrary::Section::readWrite:
      break;
  }
  return Symbol::readWrite;
}

// Grey "N ops" badge on a ground of the secondary colour at 10% opacity.
ItemPainting::Badge operationsBadge(const Fonts& fonts, int count, const QPalette& palette) {
  QColor ground = ItemPainting::secondaryText(palette);
  ground.setAlphaF(0.1);
  return {ToolDetailModel::tr("%1 ops").arg(count), fonts.badge, ItemPainting::secondaryText(palette), ground, 4, 2, 3, 0};
}

// Bold white "R" or "W" on blue for read-only tools and on orange for write-capable ones.
ItemPainting::Badge readWriteBadge(const Fonts& fonts, bool readOnly) {
  QFont font = fonts.badge;
  font.setBold(true);
  return {readOnly ? QStringLiteral("R") : QStringLiteral("W"), font, Qt::white,
          readOnly ? ItemPainting::blue() : ItemPainting::orange(), 0, 0, 3, 14};
}

// True for the last row under the same parent, which closes the operations panel.
bool isLastChild(const QModelIndex& index) {
  return index.row() == index.model()->rowCount(index.parent()) - 1;
}

}  // namespace

// Computes every sub-rectangle inside rect. Section rows get an empty Geometry, so hit tests
// against it never match.
ToolDetailDelegate::Geometry ToolDetailDelegate::geometry(const QRect& rect, const QModelIndex& index,
                                                          const QWidget* widget) const {
  const Fonts& fonts = fontsFor(widget ? widget->font() : QApplication::font());
  Geometry g;
  const Kind kind = ToolDetailModel::kindOf(index);
  if (kind == Kind::section) return g;
  if (kind == Kind::operation) {
    // The first operation row starts 4 px lower, leaving room between the tool row and the top of
    // the panel.
    const int top = rect.top() + (index.row() == 0 ? 4 : 0) + 2;
    const int side = ItemPainting::checkBoxSide(widget);
    const int lineHeight = std::max(side, QFontMetrics(fonts.operation).height());
    const int left = rect.left() + panelLeft + panelIndent;
    g.toggle = QRect(left, top + (lineHeight - side) / 2, side, side);
    // The name starts 8 px after the check box and ends at the panel's right inset. With rect
    // 0..399 and a 13 px check box at x 60..72, the name runs from 81 for 306 px, ending 12 px in.
    g.name = QRect(g.toggle.right() + 1 + 8, top, std::max(0, rect.right() - panelRight - g.toggle.right() - 9),
                   lineHeight);
    return g;
  }
  const int top = rect.top() + 4;
  // The name line is as tall as the taller of the name font and the switch, so both are centred on
  // one line.
  const int nameHeight = std::max(QFontMetrics(fonts.name).height(), ItemPainting::switchSize.height());
  // The disclosure arrow is placed only for tools that have operations. The switch's position
  // below does not depend on it, so switches line up across rows either way.
  if (index.data(ToolDetailModel::OperationCountRole).toInt() > 0) {
    g.disclosure = QRect(rect.left() + leftPadding, top, disclosureWidth, nameHeight);
  }
  const int switchLeft = rect.left() + leftPadding + disclosureWidth + 12;
  g.toggle = QRect(QPoint(switchLeft, top + (nameHeight - ItemPainting::switchSize.height()) / 2),
                   ItemPainting::switchSize);
  // Schema symbol square, flush with the right padding at the top of the row.
  g.schema = QRect(rect.right() - rightPadding - schemaSide + 1, top, schemaSide, schemaSide);
  const int textLeft = g.toggle.right() + 1 + 12;
  // Name, badges and caption share the width between the switch and the schema square, with 12 px
  // of space on each side.
  const int textWidth = std::max(0, g.schema.left() - 12 - textLeft);
  const QString name = index.data(Qt::DisplayRole).toString();
  // (+2: eliding measures a little wider than the advance.)
  const int nameWidth = std::min(textWidth, QFontMetrics(fonts.name).horizontalAdvance(name) + 2);
  g.name = QRect(textLeft, top, nameWidth, nameHeight);
  // Badges get whatever remains of the text width after the name and a 6 px gap, possibly nothing.
  g.badges = QRect(textLeft + nameWidth + 6, top, std::max(0, textWidth - nameWidth - 6), nameHeight);
  // Caption height is counted with the same wrapping that paints it, limited to the row's line
  // limit.
  const int lines = ItemPainting::wrappedLineCount(index.data(ToolDetailModel::DescriptionRole).toString(),
                                                   fonts.caption, textWidth,
                                                   index.data(ToolDetailModel::LineLimitRole).toInt());
  g.secondLine = QRect(textLeft, top + nameHeight + 4, textWidth, lines * QFontMetrics(fonts.caption).lineSpacing());
  return g;
}

// Rows are measured at a rect with top 0 and width rowWidth_, so bottom() + 1 is the content
// height.
QSize ToolDetailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Fonts& fonts = fontsFor(option.widget ? option.widget->font() : option.font);
  switch (ToolDetailModel::kindOf(index)) {
    case Kind::section:
      return {rowWidth_, QFontMetrics(fonts.sectionTitle).height() + 12};
    case Kind::operation: {
      const Geometry g = geometry(QRect(0, 0, rowWidth_, 0), index, option.widget);
      // Height of the name line, plus 2 px below it.
      int height = g.name.bottom() + 1 + 2;
      // The last operation adds 8 px: 4 px that paint cuts from the panel to close it off, and 4
      // px of space below it.
      if (isLastChild(index)) height += 4 + 4;
      return {rowWidth_, height};
    }
    case Kind::tool:
      break;
  }
  const Geometry g = geometry(QRect(0, 0, rowWidth_, 0), index, option.widget);
  // Tool rows end 4 px below whichever is lower, the caption or the schema square.
  return {rowWidth_, std::max(g.secondLine.bottom(), g.schema.bottom()) + 1 + 4};
}

void ToolDetailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QWidget* widget = option.widget;
  const Fonts& fonts = fontsFor(widget ? widget->font() : option.font);
  const QPalette& palette = option.palette;
  const QColor secondary = ItemPainting::secondaryText(palette);
  const Kind kind = ToolDetailModel::kindOf(index);
  painter->save();

  if (kind == Kind::section) {
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString count = QStringLiteral("(%1)").arg(index.data(ToolDetailModel::SectionCountRole).toInt());
    const QFontMetrics titleMetrics(fonts.sectionTitle);
    const QFontMetrics countMetrics(fonts.caption);
    // The section icon is 2 px shorter than the title line and is centred vertically on the row.
    const int iconSide = titleMetrics.height() - 2;
    const int width = iconSide + 6 + titleMetrics.horizontalAdvance(title) + 6 + countMetrics.horizontalAdvance(count);
    // Icon, title and count are measured together so the group can be centred horizontally in the
    // row.
    int x = option.rect.left() + (option.rect.width() - width) / 2;
    const int centre = option.rect.center().y();
    ItemPainting::drawSymbol(*painter, QRect(x, centre - iconSide / 2, iconSide, iconSide),
                             sectionSymbol(index.data(ToolDetailModel::SectionRole).toInt()), secondary);
    x += iconSide + 6;
    painter->setFont(fonts.sectionTitle);
    // Headers are not selectable, which must not grey them out.
    painter->setPen(palette.color(QPalette::Active, QPalette::Text));
    painter->drawText(QRect(x, option.rect.top(), titleMetrics.horizontalAdvance(title), option.rect.height()),
                      Qt::AlignVCenter, title);
    x += titleMetrics.horizontalAdvance(title) + 6;
    painter->setFont(fonts.caption);
    painter->setPen(secondary);
    painter->drawText(QRect(x, option.rect.top(), countMetrics.horizontalAdvance(count), option.rect.height()),
                      Qt::AlignVCenter, count);
    painter->restore();
    return;
  }

  // The switch or check box is drawn enabled only when the model marks the item user-checkable.
  const bool selected = option.state & QStyle::State_Selected;
  const bool checkable = index.flags() & Qt::ItemIsUserCheckable;
  const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
  const Geometry g = geometry(option.rect, index, widget);

  if (kind == Kind::operation) {
    // The operations panel: one rounded ground under all of a tool's operation rows.
    QRect ground = option.rect.adjusted(panelLeft, 0, -panelRight, 0);
    // The last operation's panel ends 4 px above its row, leaving the space that sizeHint added.
    if (isLastChild(index)) ground.setBottom(ground.bottom() - 4);
    QRect shape = ground;
    // The rounded shape extends 8 px past any side that joins a neighbouring row, and the clip to
    // ground cuts that part away. Only the first row's top and the last row's bottom corners show
    // rounding, so the rows read as one panel.
    if (index.row() > 0) shape.setTop(shape.top() - 8);
    if (!isLastChild(index)) shape.setBottom(shape.bottom() + 8);
    QColor fill = secondary;
    fill.setAlphaF(selected ? 0.25 : 0.05);
    painter->setClipRect(ground);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(shape, 4, 4);
    // Clipping is turned off so the focus outline, check box and text below are not clipped to the
    // panel.
    painter->setClipping(false);
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(palette.color(QPalette::Highlight), 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(ground.adjusted(1, 1, -1, -1), 3, 3);
    }
    ItemPainting::drawCheckBox(*painter, g.toggle, on, checkable, widget);
    painter->setFont(fonts.operation);
    painter->setPen(secondary);
    painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(fonts.operation).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                               g.name.width()));
    painter->restore();
    return;
  }

  // Tool rows are tinted with the highlight colour at 18% opacity when selected and at 8% when
  // they only have focus.
  if (selected || (option.state & QStyle::State_HasFocus)) {
    QColor fill = palette.color(QPalette::Highlight);
    fill.setAlphaF(selected ? 0.18 : 0.08);
    painter->fillRect(option.rect, fill);
  }
  if (!g.disclosure.isNull()) {
    QStyleOption arrow;
    arrow.rect = QRect(g.disclosure.left(), g.disclosure.center().y() - 5, 10, 10);
    arrow.palette = palette;
    arrow.palette.setColor(QPalette::ButtonText, secondary);
    arrow.state = QStyle::State_Enabled;
    const auto* view = qobject_cast<const QTreeView*>(widget);
    // Expansion is read from the view. In a view that is not a QTreeView the arrow always points
    // right.
    const bool expanded = view && view->isExpanded(index);
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(expanded ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &arrow, painter,
                         widget);
  }
  // The tool switch is drawn with the row's check state and is enabled only when the item is
  // checkable.
  ItemPainting::drawSwitch(*painter, g.toggle, on, checkable, palette);

  // The names of unavailable tools are drawn in the secondary colour.
  const bool available = index.data(ToolDetailModel::AvailableRole).toBool();
  painter->setFont(fonts.name);
  painter->setPen(available ? palette.color(QPalette::Text) : secondary);
  const QString name = index.data(Qt::DisplayRole).toString();
  painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(fonts.name).elidedText(name, Qt::ElideRight, g.name.width()));

  int x = g.badges.left();
  // Lays badges out left to right 6 px apart. A badge that does not fit in the remaining space is
  // skipped without moving x, so a later, narrower badge may still be drawn.
  const auto placeBadge = [&](const ItemPainting::Badge& badge) {
    const QSize size = ItemPainting::badgeSize(badge);
    if (x + size.width() > g.badges.right() + 1) return;
    ItemPainting::drawBadge(*painter, QPoint(x, g.badges.center().y() - size.height() / 2), badge);
    x += size.width() + 6;
  };
  if (const int count = index.data(ToolDetailModel::OperationCountRole).toInt(); count > 0) {
    placeBadge(operationsBadge(fonts, count, palette));
  }
  // The R/W badge is drawn only when the model gives a read-only value at all.
  if (const QVariant readOnly = index.data(ToolDetailModel::ReadOnlyRole); readOnly.isValid()) {
    placeBadge(readWriteBadge(fonts, readOnly.toBool()));
  }

  // An unavailable reason replaces the description: it is drawn in orange on a single line after
  // the symbol, whatever the row's line limit.
  const QString reason = index.data(ToolDetailModel::UnavailableReasonRole).toString();
  if (!reason.isEmpty()) {
    const int side = QFontMetrics(fonts.caption).height();
    ItemPainting::drawSymbol(*painter, QRect(g.secondLine.topLeft(), QSize(side, side)), Symbol::unavailable,
                             ItemPainting::orange());
    painter->setPen(ItemPainting::orange());
    ItemPainting::drawWrapped(*painter, g.secondLine.adjusted(side + 4, 0, 0, 0), reason, fonts.caption, 1);
  } else {
    painter->setPen(secondary);
    ItemPainting::drawWrapped(*painter, g.secondLine, index.data(ToolDetailModel::DescriptionRole).toString(),
                              fonts.caption, index.data(ToolDetailModel::LineLimitRole).toInt());
  }
  ItemPainting::drawSymbol(*painter, g.schema, Symbol::schema, secondary);
  painter->restore();
}

// Claims no events, so the base delegate's click-to-toggle for checkable items is bypassed and the
// events go on to the view.
bool ToolDetailDelegate::editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) {
  return false;
}

// Tooltips are handled here only for tool rows; other events and other row kinds go to the base
// delegate.
bool ToolDetailDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || ToolDetailModel::kindOf(index) != Kind::tool) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  const Geometry g = geometry(option.rect, index, view);
  QString text;
  // Regions are tested in order: schema square, badges, then caption. A point in none of them
  // leaves the text empty.
  if (g.schema.contains(event->pos())) {
    text = tr("View MCP tool schema");
  } else if (g.badges.contains(event->pos())) {
    const QVariant readOnly = index.data(ToolDetailModel::ReadOnlyRole);
    if (readOnly.isValid()) text = readOnly.toBool() ? tr("Read-only tool") : tr("Write-capable tool");
  } else if (g.secondLine.contains(event->pos())) {
    text = index.data(Qt::ToolTipRole).toString();
  }
  // An empty text hides the tooltip and returns false, leaving the event unhandled.
  return ItemPainting::showToolTip(event, view, text);
}

}  // namespace qd
