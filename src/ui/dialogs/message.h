#pragma once
// "save the area?" with OK and Cancel. The answer reaches the caller only
// through messageAccepted; the modal run always ends with the rejected code.

#include <QDialog>

class QLabel;
class QPushButton;

namespace qv {

// The answer of the most recent Message: true after OK, false after Cancel.
extern bool messageAccepted;

class Message : public QDialog {
    Q_OBJECT

public:
    Message();

    QLabel* questionLabel = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

public slots:
    void clkOK();
    void clkCancel();
};

}  // namespace qv
