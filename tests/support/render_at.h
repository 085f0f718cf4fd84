#pragma once
// What a widget paints, at a device pixel ratio the test chooses whatever the
// screen's (QT_SCALE_FACTOR=2 runs the same tests at ratio 2): pixel checks
// read logical coordinates at ratio 1.

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>

namespace qv::test {

// `area` in the widget's coordinates; null: all of it.
inline QImage renderAt(QWidget& widget, qreal ratio = 1, QRect area = QRect()) {
    if (area.isNull()) {
        area = widget.rect();
    }
    QImage image(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(area));
    return image;
}

}  // namespace qv::test
