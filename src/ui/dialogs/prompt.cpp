/*
 * Shows the text it is given, centred and wrapped, above one button.
 */
#include "ui/dialogs/prompt.h"

#include <QLabel>
#include <QPushButton>

namespace qv {

Prompt::Prompt(const QString& text) : QDialog(nullptr) {
    setWindowTitle(tr("Prompt"));
    resize(320, 180);
    messageLabel = new QLabel(text, this);
    messageLabel->setGeometry(10, 0, 300, 120);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    okButton = new QPushButton(tr("OK"), this);
    okButton->setGeometry(130, 140, 60, 20);
    // There is no answer to hand back, so reject() serves simply as close.
    connect(okButton, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace qv
