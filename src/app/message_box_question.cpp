#include "app/message_box_question.h"

#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace qd {
namespace {

// The message box's own icon for its kind, drawn by the style at the message box's size.
QPixmap iconPixmap(QMessageBox::Icon icon, const QWidget& box) {
  QStyle::StandardPixmap standard;
  switch (icon) {
    case QMessageBox::Information:
      standard = QStyle::SP_MessageBoxInformation;
      break;
    case QMessageBox::Warning:
      standard = QStyle::SP_MessageBoxWarning;
      break;
    case QMessageBox::Critical:
      standard = QStyle::SP_MessageBoxCritical;
      break;
    case QMessageBox::Question:
      standard = QStyle::SP_MessageBoxQuestion;
      break;
    default:
      return {};
  }
  const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
  return box.style()->standardIcon(standard, nullptr, &box).pixmap(side, side);
}

}  // namespace

bool askWithMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QString& informativeText, const QString& acceptLabel, const QString& rejectLabel) {
  QMessageBox box(icon, title, text);
  box.setInformativeText(informativeText);
  QPushButton* accept = box.addButton(acceptLabel, QMessageBox::AcceptRole);
  box.addButton(rejectLabel, QMessageBox::RejectRole);
  box.setDefaultButton(accept);
  box.exec();
  return box.clickedButton() == accept;
}

bool askWithScrollingText(QMessageBox::Icon icon, const QString& title, const QString& text,
                          const QString& informativeText, const QString& acceptLabel, const QString& rejectLabel) {
  // A message box sizes itself to its whole informative text, which can be taller than
  // the screen; this dialog keeps the message box's look with a bounded text area.
  QDialog box;
  box.setWindowTitle(title);
  auto* layout = new QGridLayout(&box);
  auto* iconLabel = new QLabel(&box);
  iconLabel->setPixmap(iconPixmap(icon, box));
  layout->addWidget(iconLabel, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(new QLabel(text, &box), 0, 1);
  auto* textArea = new QPlainTextEdit(&box);
  textArea->setReadOnly(true);
  textArea->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  textArea->setPlainText(informativeText);
  layout->addWidget(textArea, 1, 1);
  auto* buttons = new QDialogButtonBox(&box);
  QPushButton* accept = buttons->addButton(acceptLabel, QDialogButtonBox::AcceptRole);
  buttons->addButton(rejectLabel, QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  layout->addWidget(buttons, 2, 0, 1, 2);
  accept->setDefault(true);
  accept->setFocus();

  // The box's other parts at their own sizes, the text area at its room. A dialog without
  // a parent opens on the screen under the pointer; a tenth of it is left for the frame.
  const QFontMetrics metrics(textArea->font());
  const QSize room(80 * metrics.averageCharWidth(), 20 * metrics.lineSpacing());
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = box.screen();
  const QSize bound = screen->availableGeometry().size() * 0.9;
  box.resize((box.sizeHint() - textArea->sizeHint() + room).boundedTo(bound));
  return box.exec() == QDialog::Accepted;
}

}  // namespace qd
