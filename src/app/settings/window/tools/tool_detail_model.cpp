/*
 * Builds and serves the Tools tab's two-level detail tree from a ToolSettingsViewModel.
 * setCategory() resets the model, and rebuild() fills a flat vector of section and tool rows. Each
 * tool row holds a ToolState snapshot of its switch, availability, reason and operations.
 * Operation rows are not stored as rows: they are read from their owner's snapshot through the
 * index's internal id. refresh() re-reads every snapshot and announces only the rows that differ,
 * inserting or removing child rows when an operation count changes. setData() and toggle() write
 * only to the view model, so rows_ changes only when refresh() or setCategory() runs.
 */
#include "app/settings/window/tools/tool_detail_model.h"

#include "app/settings/tool_settings_view_model.h"

namespace qd {

namespace {

// Operation rows carry their tool's row number + 1 as internal id; top-level rows carry 0.
constexpr quintptr topLevel = 0;

// Read-Write is returned for Section::readWrite and also for any value outside the enum.
QString sectionTitle(ToolLibrary::Section section) {
  switch (section) {
    case ToolLibrary::Section::readOnly:
      return ToolDetailModel::tr("Read-Only");
    case ToolLibrary::Section::writeOnly:
      return ToolDetailModel::tr("Write-Only");
    case ToolLibrary::Section::readWrite:
      break;
  }
  return ToolDetailModel::tr("Read-Write");
}

}  // namespace

ToolDetailModel::ToolDetailModel(ToolSettingsViewModel& model, QObject* parent)
    : QAbstractItemModel(parent), model_(model) {}

// The reset is wrapped around rebuild() so views drop every index they hold, including expanded
// tools and the current row. tools may come in any order, because splitByCapability sorts each
// section.
void ToolDetailModel::setCategory(const std::string& category, const std::vector<std::string>& tools) {
  beginResetModel();
  category_ = category;
  tools_ = tools;
  rebuild();
  endResetModel();
}

// editable_ is re-read here so the new rows' flags match the settings. A tool whose capability
// matches none of the three strings gets no row. Example: tools {"b","a"}, both "read", give the
// rows section(count 2), a, b.
void ToolDetailModel::rebuild() {
  rows_.clear();
  editable_ = model_.settingsLoaded();
  const ToolMetadataFetcher& fetcher = model_.metadataFetcher();
  const ToolLibrary::Sections sections = ToolLibrary::splitByCapability(model_, tools_);
  for (ToolLibrary::Section section : ToolLibrary::allSections) {
    const std::vector<std::string>& names = sections.of(section);
    if (names.empty()) continue;
    rows_.push_back({Kind::section, section, static_cast<int>(names.size()), {}, {}, {}, {}});
    for (const std::string& tool : names) {
      rows_.push_back({Kind::tool, section, 0, tool, fetcher.isReadOnly(tool), ToolLibrary::toolDescription(model_, tool),
                       stateOf(tool)});
    }
  }
}

// A reason is fetched only for an unavailable tool, so an available tool's snapshot never has one.
// Operations keep the order in which model_.operations() returns them. Each name is moved out of
// that returned list.
ToolDetailModel::ToolState ToolDetailModel::stateOf(const std::string& tool) const {
  ToolState state;
  state.available = model_.isToolAvailable(tool);
  if (!state.available) state.reason = model_.unavailableReason(tool);
  for (std::string& operation : model_.operations(tool)) {
    const bool on = model_.isOperationEnabled(operation, tool);
    state.operations.push_back({std::move(operation), on});
  }
  state.on = model_.isEnabled(tool);
  return state;
}

// When editable_ flips, every tool row is announced even if its state is equal, because flags()
// depends on editable_. Section rows are skipped because nothing in them follows the settings.
void ToolDetailModel::refresh() {
  const bool editable = model_.settingsLoaded();
  const bool editableChanged = editable != editable_;
  editable_ = editable;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    if (row.kind != Kind::tool) continue;
    ToolState fresh = stateOf(row.tool);
    if (fresh == row.state && !editableChanged) continue;
    const QModelIndex at = index(static_cast<int>(i), 0);
    const int oldCount = static_cast<int>(row.state.operations.size());
    const int newCount = static_cast<int>(fresh.operations.size());
    // The operation list of a tool follows the catalog, which only setCategory() changes;
    // a differing count is handled all the same.
    if (newCount < oldCount) {
      // The operation vector is resized between begin and end, so rowCount() gives the new count
      // when endRemoveRows() runs. Example: 3 operations becoming 1 removes child rows 1..2. The
      // insert branch works the same way.
      beginRemoveRows(at, newCount, oldCount - 1);
      row.state.operations.resize(newCount);
      endRemoveRows();
    } else if (newCount > oldCount) {
      beginInsertRows(at, oldCount, newCount - 1);
      row.state.operations.resize(newCount);
      endInsertRows();
    }
    // Replacing the whole state also brings in the new names and checks of the kept and inserted
    // operations. The children's dataChanged on the next line covers rows 0..newCount-1.
    row.state = std::move(fresh);
    emit dataChanged(at, at);
    if (newCount > 0) emit dataChanged(index(0, 0, at), index(newCount - 1, 0, at));
  }
}

// A linear scan over the top-level rows, returning the first tool row with that name.
QModelIndex ToolDetailModel::indexOfTool(const std::string& tool) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind == Kind::tool && rows_[i].tool == tool) return index(static_cast<int>(i), 0);
  }
  return {};
}

// An invalid index yields an invalid QVariant, whose toInt() is 0, which reads as Kind::section.
ToolDetailModel::Kind ToolDetailModel::kindOf(const QModelIndex& index) {
  return static_cast<Kind>(index.data(KindRole).toInt());
}

// The internal id holds the owner's row + 1, so 0 marks a top-level row. Example: operation 2 of
// the tool at row 5 gets createIndex(2, 0, 6). Operation rows have no children. A section parent
// has an empty operation list, so it yields no children either.
QModelIndex ToolDetailModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    return row < static_cast<int>(rows_.size()) ? createIndex(row, 0, topLevel) : QModelIndex();
  }
  if (parent.internalId() != topLevel) return {};
  const Row& owner = rows_.at(parent.row());
  if (row >= static_cast<int>(owner.state.operations.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(parent.row()) + 1);
}

// The owner's row is recovered from the id by subtracting 1, which reverses index().
QModelIndex ToolDetailModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == topLevel) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, topLevel);
}

int ToolDetailModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(rows_.size());
  if (parent.internalId() != topLevel) return 0;
  return static_cast<int>(rows_.at(parent.row()).state.operations.size());
}

int ToolDetailModel::columnCount(const QModelIndex&) const { return 1; }

// Operation rows answer only display, accessible text, check state, kind and their tool's name.
// Section rows answer their title, kind, section and count. Every other role gives an invalid
// QVariant.
QVariant ToolDetailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() != topLevel) {
    const Row& owner = rows_.at(index.internalId() - 1);
    const OperationRow& operation = owner.state.operations.at(index.row());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return QString::fromStdString(operation.name);
      case Qt::CheckStateRole:
        return operation.on ? Qt::Checked : Qt::Unchecked;
      case KindRole:
        return static_cast<int>(Kind::operation);
      case ToolNameRole:
        return QString::fromStdString(owner.tool);
      default:
        return {};
    }
  }
  const Row& row = rows_.at(index.row());
  if (row.kind == Kind::section) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return sectionTitle(row.section);
      case KindRole:
        return static_cast<int>(Kind::section);
      case SectionRole:
        return static_cast<int>(row.section);
      case SectionCountRole:
        return row.count;
      default:
        return {};
    }
  }
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case ToolNameRole:
      return QString::fromStdString(row.tool);
    case Qt::AccessibleDescriptionRole:
      return tr("Space switches the tool; Enter shows its schema (View MCP tool schema).");
    case Qt::CheckStateRole:
      return row.state.on ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
      // An unavailable tool shows its reason in place of the description, both here and in
      // DescriptionRole. LineLimitRole then limits it to a single line.
      return row.state.reason ? QString::fromStdString(*row.state.reason) : QString::fromStdString(row.description);
    case KindRole:
      return static_cast<int>(Kind::tool);
    case SectionRole:
      return static_cast<int>(row.section);
    case AvailableRole:
      return row.state.available;
    case OperationCountRole:
      return static_cast<int>(row.state.operations.size());
    case ReadOnlyRole:
      // An empty optional (no catalog entry) gives an invalid QVariant instead of false.
      return row.readOnly ? QVariant(*row.readOnly) : QVariant();
    case DescriptionRole:
      return row.state.reason ? QString::fromStdString(*row.state.reason) : QString::fromStdString(row.description);
    case UnavailableReasonRole:
      return row.state.reason ? QString::fromStdString(*row.state.reason) : QString();
    case LineLimitRole:
      return row.state.reason ? 1 : ToolLibrary::descriptionLineLimit(row.tool);
    default:
      return {};
  }
}

// Any state other than Qt::Checked, including partially checked, counts as off. true is returned
// once the change is passed on, but no dataChanged is emitted here. The row shows the new state
// only after refresh().
bool ToolDetailModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
  const bool on = value.value<Qt::CheckState>() == Qt::Checked;
  if (index.internalId() != topLevel) {
    const Row& owner = rows_.at(index.internalId() - 1);
    // Copies: the model's change announcements may refresh these rows.
    const std::string tool = owner.tool;
    const std::string operation = owner.state.operations.at(index.row()).name;
    model_.setOperationEnabled(on, operation, tool);
    return true;
  }
  const std::string tool = rows_.at(index.row()).tool;
  model_.setToolEnabledConsideringOperations(on, tool);
  return true;
}

void ToolDetailModel::toggle(const QModelIndex& index) {
  if (!(flags(index) & Qt::ItemIsUserCheckable)) return;
  if (index.internalId() != topLevel) {
    const Row& owner = rows_.at(index.internalId() - 1);
    const std::string tool = owner.tool;
    const std::string operation = owner.state.operations.at(index.row()).name;
    // The current value comes from model_, not from the row's snapshot, which may not be refreshed
    // yet.
    model_.setOperationEnabled(!model_.isOperationEnabled(operation, tool), operation, tool);
    return;
  }
  const std::string tool = rows_.at(index.row()).tool;
  model_.setToolEnabledConsideringOperations(!model_.isEnabled(tool), tool);
}

// Checkability needs the settings to be loaded; a tool row also needs its tool to be available.
Qt::ItemFlags ToolDetailModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.internalId() != topLevel) {
    // An operation stays switchable while its application is missing.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | (editable_ ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
  }
  const Row& row = rows_.at(index.row());
  // Section headers are not part of keyboard navigation.
  if (row.kind == Kind::section) return Qt::NoItemFlags;
  // An unavailable tool row stays enabled and selectable and only loses ItemIsUserCheckable.
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (editable_ && row.state.available) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

}  // namespace qd
