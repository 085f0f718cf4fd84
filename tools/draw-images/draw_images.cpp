// Draws the tool's own images: the window icon, the two connection images,
// logo.jpg and the Windows program icon. Run once and commit the results:
//   build/draw_images src/ui/resources run packaging/windows
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// A touch frame (bezel with sensor ticks) and a fingertip touching it.
QImage touchFrame(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so it must be cleared before the partly transparent
    // shapes go on.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Measures are fractions of the size, so one drawing serves 201 x 188 and 256 x 256. The bezel
    // ends at 0.84 of the height, which leaves room below for the stand.
    const QRectF bezel(width * 0.06, height * 0.08, width * 0.88, height * 0.76);
    QLinearGradient metal(bezel.topLeft(), bezel.bottomRight());
    metal.setColorAt(0, QColor(70, 80, 96));
    metal.setColorAt(1, QColor(28, 32, 40));
    p.setBrush(metal);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(bezel, width * 0.05, width * 0.05);
    const QRectF glass = bezel.adjusted(width * 0.07, height * 0.08, -width * 0.07, -height * 0.08);
    QLinearGradient sky(glass.topLeft(), glass.bottomLeft());
    sky.setColorAt(0, QColor(120, 190, 240));
    sky.setColorAt(1, QColor(40, 110, 190));
    p.setBrush(sky);
    p.drawRect(glass);
    // Infrared sensor ticks along the edges of the frame.
    p.setPen(QPen(QColor(255, 80, 60), qMax(1.0, width / 120.0)));
    // Eleven ticks at twelfths of the glass width, so none falls on a corner.
    for (int i = 1; i < 12; ++i) {
        const double x = glass.left() + glass.width() * i / 12.0;
        p.drawLine(QPointF(x, bezel.top() + height * 0.02), QPointF(x, glass.top() - height * 0.015));
        p.drawLine(QPointF(x, glass.bottom() + height * 0.015), QPointF(x, bezel.bottom() - height * 0.02));
    }
    // The touch: rings around a point.
    const QPointF touch(glass.center().x() + glass.width() * 0.12, glass.center().y());
    // Without this the glass gradient would still be the brush, and each larger ring would paint
    // over the smaller ones.
    p.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= 3; ++ring) {
        // The rings fade outwards: alpha 170, 120, then 70.
        p.setPen(QPen(QColor(255, 255, 255, 220 - ring * 50), qMax(1.0, width / 90.0)));
        p.drawEllipse(touch, glass.width() * 0.05 * ring, glass.width() * 0.05 * ring);
    }
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(touch, glass.width() * 0.03, glass.width() * 0.03);
    // Stand.
    p.setBrush(QColor(50, 56, 66));
    p.drawRect(QRectF(width * 0.44, bezel.bottom(), width * 0.12, height * 0.08));
    // The foot starts at 0.91 of the height while the post reaches 0.92, so no gap shows between
    // them.
    p.drawRoundedRect(QRectF(width * 0.30, height * 0.91, width * 0.40, height * 0.05), 3, 3);
    return image;
}

// A USB plug, green and lit when connected, grey when not.
QImage usbPlug(bool active) {
    // Unlike the touch frame, the coordinates below are plain pixels for this one size.
    QImage image(48, 23, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = active ? QColor(30, 150, 60) : QColor(150, 150, 150);
    const QColor metal = active ? QColor(200, 210, 200) : QColor(200, 200, 200);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2, 5, 26, 13), 3, 3);
    p.setBrush(metal);
    p.drawRect(QRectF(28, 7, 14, 9));
    p.setBrush(body.darker(150));
    p.drawRect(QRectF(33, 9, 3, 2));
    p.drawRect(QRectF(33, 12, 3, 2));
    if (active) {
        p.setBrush(QColor(120, 255, 120));
        // 11.5 is the middle of the body's height: 5 + 13 / 2.
        p.drawEllipse(QPointF(9, 11.5), 3, 3);
    } else {
        // The pen is still off from the fills above; without one the stroke would not show.
        p.setPen(QPen(QColor(200, 40, 40), 2));
        p.drawLine(QPointF(44, 3), QPointF(30, 20));
    }
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Built before the count is checked, because Qt takes its own options, such as -platform, out
    // of argc and argv.
    QGuiApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: draw_images RESOURCE_DIR LOGO_DIR WINDOWS_DIR\n");
        return 2;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    const QString logoDir = QString::fromLocal8Bit(argv[2]);
    bool ok = touchFrame(201, 188).save(resources + QStringLiteral("/ico_title.png"));
    // The save stands left of &&, so a failure earlier on does not keep this image from being
    // written.
    ok = usbPlug(true).save(resources + QStringLiteral("/usb_active.png")) && ok;
    ok = usbPlug(false).save(resources + QStringLiteral("/usb_inactive.png")) && ok;
    // JPEG has no transparency, so the frame is laid on white.
    QImage logo(64, 64, QImage::Format_RGB32);
    logo.fill(Qt::white);
    // The unnamed painter ends with this statement, before the save. 64 x 60 keeps the frame's
    // proportions (64 * 188 / 201 is about 59.9), and the 2 centres it.
    QPainter(&logo).drawImage(QRect(0, 2, 64, 60), touchFrame(201, 188));
    ok = logo.save(logoDir + QStringLiteral("/logo.jpg"), "JPG", 90) && ok;
    // The program's and the installer's icon: the same frame, square.
    const QString windowsDir = QString::fromLocal8Bit(argv[3]);
    ok = touchFrame(256, 256).save(windowsDir + QStringLiteral("/qvctrl.ico"), "ICO") && ok;
    // 1 means that at least one image was not saved; wrong usage gave 2.
    return ok ? 0 : 1;
}
