#pragma once
// Window tests: whether a label shows the picture of a resource, pixel for
// pixel (compared in the format it is shown in).

#include <QImage>
#include <QPixmap>
#include <QString>

namespace qv::test {

inline bool sameImage(const QPixmap& shown, const char* resource) {
    const QImage image = shown.toImage();
    return !image.isNull() &&
           image == QImage(QString::fromLatin1(resource)).convertToFormat(image.format());
}

}  // namespace qv::test
