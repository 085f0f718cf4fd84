#pragma once
// The screen the touch frame is mounted on. With one screen it is that one;
// with more, the technician names it (qvctrl --screen), the tool remembers it
// for the controller (by its location, in qvctrl.ini), or a touch on the
// frame tells it (FrameScreenPrompt).

#include <QList>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

#include "diagnostics/touch_mapping.h"

class QScreen;
class QWidget;

namespace qv {

// The screens, numbered from 1 in the system's order.
QList<QScreen*> frameScreenCandidates();
int screenNumber(const QScreen* screen);
// "screen 2, DELL U2419H": the number and the model (else the system's name).
QString screenWords(const QScreen* screen);
// The log's and the bundle's line: number, name, model, geometry, ratio, turns.
std::string screenDescription(const QScreen* screen);

// A screen by its number (1 up) or its system name; none when neither fits
// (or when two screens share the name).
QScreen* findScreen(const QString& nameOrNumber);

// The screen remembered for the controller at `location`; none when nothing
// is remembered or that screen is gone.
QScreen* rememberedFrameScreen(const std::string& location);
void rememberFrameScreen(const std::string& location, const QScreen* screen);

// The screens as the judge of a touch's mapping takes them (logical
// pixels, desktop coordinates), and the index of `frame` among them.
std::vector<ScreenArea> screenAreas();
int screenIndex(const QScreen* screen);

// Puts a top-level widget on `screen`, covering it once shown full screen.
void placeOnScreen(QWidget* window, QScreen* screen);

}  // namespace qv
