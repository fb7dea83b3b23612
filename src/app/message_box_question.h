#pragma once

// A modal question with two buttons, the first one the default: the first-run install
// question, "Service Unavailable" and the diagnostics confirmation.

#include <QMessageBox>
#include <QString>

namespace qd {

// True when the person chose `acceptLabel`; closing the box counts as `rejectLabel`.
bool askWithMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QString& informativeText, const QString& acceptLabel, const QString& rejectLabel);

// The same question for an informative text of any length (a report with log lines): the
// text sits read-only in a scrolling area of about 80 columns and 20 lines, less on a
// smaller screen, and wraps at the area's width (anywhere in a word too long for a line),
// so the box and its buttons stay on the screen whatever the text holds. Return answers
// `acceptLabel`, Escape `rejectLabel`, also while the text has the focus.
bool askWithScrollingText(QMessageBox::Icon icon, const QString& title, const QString& text,
                          const QString& informativeText, const QString& acceptLabel, const QString& rejectLabel);

}  // namespace qd
