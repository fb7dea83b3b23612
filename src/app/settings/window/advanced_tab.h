#pragma once

// The Advanced tab: custom tool manifests. The switch enables them; the folders editor
// (one path per line; Tab leaves it) and "Max Custom Tools" are disabled while the switch
// is off and keep their values. "Max Custom Tools" takes a whole number within the
// daemon's bounds (1 to the largest 64-bit integer), committed on Enter or when the field
// loses focus: one beyond a bound is held to it, anything else (a fraction, an empty
// field) leaves the value in force; either way the field then shows the value saved.

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace qd {

class ToolSettingsViewModel;

class AdvancedTab : public QWidget {
  Q_OBJECT

 public:
  explicit AdvancedTab(ToolSettingsViewModel& model, QWidget* parent = nullptr);

 private:
  void showModel();
  void commitMaxCustomTools();

  ToolSettingsViewModel& model_;
  QCheckBox* enable_;
  QPlainTextEdit* directories_;
  QLineEdit* maxTools_;
};

}  // namespace qd
