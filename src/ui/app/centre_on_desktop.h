#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace qv {

// ((desktop - window) / 2) per axis, truncating toward zero; the desktop's
// origin is not added.
QPoint centredPosition(const QSize& desktop, const QSize& window);

// Moves a top-level window of fixed size to the middle of the whole virtual desktop.
void centreOnDesktop(QWidget* window);

}  // namespace qv
