/*
 * Centres a window by halving the difference between the desktop's size and its own: 1920x1080 and
 * 800x600 give (560, 240).
 */
#include "ui/app/centre_on_desktop.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qv {

QPoint centredPosition(const QSize& desktop, const QSize& window) {
    return QPoint((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

void centreOnDesktop(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the size is QSize's default of -1x-1, so an 800x600 window goes to (-400,
    // -300).
    const QSize desktop = screen != nullptr ? screen->virtualGeometry().size() : QSize();
    window->move(centredPosition(desktop, window->size()));
}

}  // namespace qv
