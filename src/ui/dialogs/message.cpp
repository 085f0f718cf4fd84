/*
 * Lays out a small fixed-size question with two buttons, each of which stores its answer in a
 * global and then closes the dialog.
 */
#include "ui/dialogs/message.h"

#include <QLabel>
#include <QPushButton>

namespace qv {

bool messageAccepted = false;

Message::Message() : QDialog(nullptr) {
    setWindowTitle(tr("Prompt"));
    resize(180, 100);
    questionLabel = new QLabel(tr("save the area?"), this);
    questionLabel->setGeometry(15, 0, 150, 60);
    okButton = new QPushButton(tr("OK"), this);
    okButton->setGeometry(15, 70, 50, 20);
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setGeometry(115, 70, 50, 20);
    connect(okButton, &QPushButton::clicked, this, &Message::clkOK);
    connect(cancelButton, &QPushButton::clicked, this, &Message::clkCancel);
}

void Message::clkOK() {
    // Set before reject(), which ends a modal run, so the answer is in place when the caller goes
    // on.
    messageAccepted = true;
    reject();
}

void Message::clkCancel() {
    messageAccepted = false;
    reject();
}

}  // namespace qv
