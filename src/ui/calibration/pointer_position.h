#pragma once

#include <QMouseEvent>
#include <QPointF>

namespace qv {

// Where the pointer is in the widget, as each Qt version names it.
inline QPointF pointerAt(const QMouseEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position();
#else
    return event->localPos();
#endif
}

}  // namespace qv
