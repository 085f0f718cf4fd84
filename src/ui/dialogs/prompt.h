#pragma once
// One line of information with an OK button.

#include <QDialog>

class QLabel;
class QPushButton;

namespace qv {

class Prompt : public QDialog {
    Q_OBJECT

public:
    explicit Prompt(const QString& text);

    QLabel* messageLabel = nullptr;
    QPushButton* okButton = nullptr;
};

}  // namespace qv
