/*
 * Shows a modal warning made of the caller's error text and a fixed translated note.
 */
#include "ui/app/startup_warning.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace qv {

void showDeviceSelectionWarning(const QString& error) {
    // A free function has no tr(), so each string names its translation context.
    QMessageBox box(QMessageBox::Warning,
                    QCoreApplication::translate("MainDialog", "Unknown controller choice"),
                    error + QCoreApplication::translate(
                                "MainDialog", "\n\nNo controller is used until the tool is "
                                              "started again with an accepted value."),
                    QMessageBox::Ok);
    // The value comes from outside: never interpret markup in it.
    box.setTextFormat(Qt::PlainText);
    // Blocks until the box is dismissed; needs a live QApplication.
    box.exec();
}

}  // namespace qv
