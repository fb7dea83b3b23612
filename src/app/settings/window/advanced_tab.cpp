/*
 * Builds the Advanced settings tab: a checkbox for custom tool manifests, an editor for manifest
 * directories and a field for the maximum number of custom tools, all writing to
 * ToolSettingsViewModel. showModel() runs on every changed() of the model and copies its values
 * back into the widgets under signal blockers, so refreshing the widgets does not write to the
 * model again. The directories and the maximum can only be edited after settings are loaded and
 * while the checkbox is on. The maximum is committed only on Enter or when the field loses focus.
 */
#include "app/settings/window/advanced_tab.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/settings/tool_settings_view_model.h"
#include "app/settings/window/window_widgets.h"

namespace qd {
namespace {

// Makes a word-wrapped label at 90% of the default size; a non-bold caption uses the placeholder
// colour, for secondary text.
QLabel* caption(const QString& text, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  font.setBold(bold);
  label->setFont(font);
  if (!bold) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// The daemon's bounds of the maximum: it holds a value below 1 to 1, and reads a 64-bit
// integer.
constexpr std::int64_t kMinCustomTools = 1;
constexpr std::int64_t kMaxCustomTools = std::numeric_limits<std::int64_t>::max();

// A whole number, held to the bounds; none for anything else (empty, a lone sign, a fraction).
std::optional<std::int64_t> wholeNumberWithinBounds(const QString& text) {
  // Only an optional sign and digits match, so "3.7", "+" and "" give none, while "-4" matches and
  // is raised to 1.
  static const QRegularExpression whole(QStringLiteral("^[-+]?[0-9]+$"));
  if (!whole.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  // Since the pattern has already matched, toLongLong fails only on overflow; for example,
  // "9999999999999999999" becomes the 64-bit maximum.
  if (!ok) return text.startsWith(u'-') ? kMinCustomTools : kMaxCustomTools;  // beyond 64 bits
  return std::max<std::int64_t>(value, kMinCustomTools);
}

}  // namespace

AdvancedTab::AdvancedTab(ToolSettingsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);

  layout->addWidget(noteRow(themedIcon(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning),
                            tr("Warning: Advanced Settings"),
                            tr("These settings can compromise security. Only change if you understand the risks."),
                            this, true));

  auto* manifests = new QGroupBox(tr("Custom Tool Manifests"), this);
  auto* group = new QVBoxLayout(manifests);
  enable_ = new QCheckBox(tr("Enable Custom Tool Manifests"), manifests);
  enable_->setToolTip(tr("Allow loading custom tools from manifest files (dangerous)"));
  group->addWidget(enable_);

  auto* block = new QVBoxLayout;
  block->setSpacing(8);
  block->addWidget(caption(tr("Manifest Directories"), true, manifests));
  block->addWidget(
      caption(tr("Enter paths (one per line) to directories containing custom tool manifest files:"), false, manifests));
  directories_ = new QPlainTextEdit(manifests);
  directories_->setAccessibleName(tr("Manifest Directories"));
  directories_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  directories_->setTabChangesFocus(true);  // keyboard users must be able to leave the editor
  directories_->setMinimumHeight(80);
  directories_->setMaximumHeight(120);
  block->addWidget(directories_);
  group->addLayout(block);

  auto* maxRow = new QHBoxLayout;
  auto* maxLabel = new QLabel(tr("Max Custom Tools"), manifests);
  maxTools_ = new QLineEdit(manifests);
  maxTools_->setFixedWidth(80);
  maxTools_->setPlaceholderText(QStringLiteral("25"));
  maxTools_->setToolTip(tr("Maximum number of custom tools to load"));
  // Signs and a fraction's point are let in so that they can be refused whole: a field
  // that dropped the point would turn "3.7" into 37.
  maxTools_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9]{0,19}([.,][0-9]*)?")), maxTools_));
  maxLabel->setBuddy(maxTools_);
  maxRow->addWidget(maxLabel);
  maxRow->addStretch(1);
  maxRow->addWidget(maxTools_);
  group->addLayout(maxRow);
  layout->addWidget(manifests);

  layout->addWidget(noteRow(themedIcon(QStringLiteral("dialog-information"), QStyle::SP_MessageBoxInformation),
                            tr("Security Note"),
                            tr("Custom tools are for development only. They can execute arbitrary code and should only "
                               "be used with trusted manifests."),
                            this));
  layout->addStretch(1);

  // A toggle writes to the model at once; the blocker in showModel() keeps its own setChecked()
  // from coming back here.
  connect(enable_, &QCheckBox::toggled, this, [this](bool on) { model_.setEnableCustomToolManifests(on); });
  connect(directories_, &QPlainTextEdit::textChanged, this, [this] {
    std::string text = directories_->toPlainText().toStdString();
    // Only a real difference is written, because each write emits changed() and with it a
    // scheduled auto-save.
    if (text != model_.customToolManifestDirectoriesText()) model_.setCustomToolManifestDirectoriesText(std::move(text));
  });
  connect(maxTools_, &QLineEdit::editingFinished, this, &AdvancedTab::commitMaxCustomTools);
  connect(&model_, &ToolSettingsViewModel::changed, this, &AdvancedTab::showModel);
  showModel();
}

void AdvancedTab::commitMaxCustomTools() {
  // An invalid entry or an unchanged value leaves the model alone. Either way the field then shows
  // the model's value, so "abc" or "3.7" reverts to the saved number and "0" shows 1.
  if (auto value = wholeNumberWithinBounds(maxTools_->text()); value && *value != model_.maxCustomTools()) {
    model_.setMaxCustomTools(*value);
  }
  // While the field has the focus the model's change leaves it alone: show what is saved.
  maxTools_->setText(QString::number(model_.maxCustomTools()));
}

// Runs for every changed(), including each field assignment during a load, so it only copies
// values and recomputes enabled states.
void AdvancedTab::showModel() {
  const bool loaded = model_.settingsLoaded();
  const bool editable = loaded && model_.enableCustomToolManifests();
  {
    const QSignalBlocker blocker(enable_);
    enable_->setChecked(model_.enableCustomToolManifests());
  }
  // The checkbox stays disabled until a load succeeds, matching save(), which sends nothing before
  // then.
  enable_->setEnabled(loaded);
  const QString directories = QString::fromStdString(model_.customToolManifestDirectoriesText());
  // setPlainText() resets the cursor, so it runs only when the text really differs, which leaves
  // typing undisturbed.
  if (directories_->toPlainText() != directories) {
    const QSignalBlocker blocker(directories_);
    directories_->setPlainText(directories);
  }
  directories_->setReadOnly(!editable);
  directories_->setEnabled(editable);
  // Leave a field being edited alone; its text is committed on Enter or focus loss.
  if (!maxTools_->hasFocus()) maxTools_->setText(QString::number(model_.maxCustomTools()));
  maxTools_->setEnabled(editable);
}

}  // namespace qd
