// What the touch test shows, painted from the results it holds.
#include <QPainter>
#include <algorithm>
#include <QPainterPath>
#include <QPen>
#include <cmath>

#include "ui/calibration/touch_test_screen.h"

#include <QDir>

namespace qv {

namespace {

// Green and red carry the same meaning for targets and for lines: a measured figure within its
// limit, or beyond it. Red also marks the lit target and a touch that did not arrive.
const QColor kWithinLimit(0, 150, 0);
const QColor kOverLimit(210, 0, 0);
const QColor kPending(200, 200, 200);
const QColor kGap(255, 150, 0);
const QColor kJump(200, 0, 200);

// Antialiased while it lives; crosses and circles stay sharp, on whole pixels.
class Smooth {
public:
    // The painter is held by reference, so it must outlive this object; a scope is what bounds the
    // smoothing.
    explicit Smooth(QPainter& painter) : painter_(painter) { painter_.setRenderHint(QPainter::Antialiasing, true); }
    // Turns the hint off instead of restoring what was set before, so two of these must not
    // overlap on one painter: the end of the inner one would leave the rest of the outer one's
    // drawing jagged.
    ~Smooth() { painter_.setRenderHint(QPainter::Antialiasing, false); }
    Smooth(const Smooth&) = delete;
    Smooth& operator=(const Smooth&) = delete;

private:
    QPainter& painter_;
};

// An arrow from `from` to `to` with a head of `head` pixels.
void drawArrow(QPainter& painter, QPointF from, QPointF to, double head) {
    const Smooth smooth(painter);
    painter.drawLine(from, to);
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    // Below one pixel there is no direction worth showing, and a length of zero would be divided
    // by in the next step.
    if (length < 1) {
        return;
    }
    const double ux = (to.x() - from.x()) / length, uy = (to.y() - from.y()) / length;
    // The head takes at most half the shaft: an arrow 6 long asked for a head of 8 gets one of 3.
    const double size = std::min(head, length / 2);
    // Each barb goes back along the unit vector (ux, uy) and half as far sideways. An arrow
    // pointing right to (100, 50) with size 8 gets its barbs at (92, 46) and (92, 54).
    painter.drawLine(to, QPointF(to.x() - size * (ux - uy * 0.5), to.y() - size * (uy + ux * 0.5)));
    painter.drawLine(to, QPointF(to.x() - size * (ux + uy * 0.5), to.y() - size * (uy - ux * 0.5)));
}

void drawPolyline(QPainter& painter, const std::vector<QPointF>& points) {
    const Smooth smooth(painter);
    // The loop below starts at the second point, so a press that has not moved yet would otherwise
    // leave nothing visible. An empty list draws nothing.
    if (points.size() == 1) {
        painter.drawPoint(points.front());
    }
    for (std::size_t k = 1; k < points.size(); ++k) {
        painter.drawLine(points[k - 1], points[k]);
    }
}

// Rounds with wholePixels, which resultText also uses to decide whether a farthest target is worth
// naming, so the words and the figures agree.
QString pixelsLabel(double value) { return QStringLiteral("%1 px").arg(wholePixels(value)); }

}  // namespace

QColor TouchTestScreen::fingerColour(int slot) {
    static const QColor kColours[] = {QColor(0, 0, 255), QColor(255, 120, 0), QColor(0, 160, 0),
                                      QColor(200, 0, 200), QColor(0, 170, 170), QColor(130, 70, 20)};
    constexpr int kCount = static_cast<int>(sizeof kColours / sizeof kColours[0]);
    // The double remainder keeps the index in range for any slot: 7 gives 1, and -1 gives 5 where
    // a single % would give -1.
    return kColours[((slot % kCount) + kCount) % kCount];
}

// Paints in layers, later ones on top: targets, then lines, then fingers. Lines appear from their
// own stage on and stay for the results; free drawing starts from a blank sheet.
void TouchTestScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (stage_ != Stage::FreeDrawing) {
        paintTargets(painter);
        if (stage_ != Stage::Targets) {
            paintLines(painter);
        }
    }
    paintFingers(painter);
}

void TouchTestScreen::paintTargets(QPainter& painter) const {
    // A fortieth of the shorter side, in logical pixels: 27 on a 1920 by 1080 desktop.
    // layoutControls keeps its labels clear of the same radius, so the two must change together.
    const double radius = std::min(desktop_.width(), desktop_.height()) / 40.0;
    // Limit and measured distance are both in screen pixels; toLogical is applied just to what is
    // drawn, not to what is compared.
    const double distanceLimit = limitPixels(limits_.maxDistancePercent);
    for (std::size_t k = 0; k < targets_.size(); ++k) {
        const QPointF at = toLogical(targets_[k]);
        const bool lit = stage_ == Stage::Targets && static_cast<int>(k) == current_;
        if (lit) {
            painter.setPen(QPen(kOverLimit, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(at, radius, radius);
            if (holding_) {
                // The hold's progress as a ring around the target.
                const double share = std::min(1.0, static_cast<double>(now() - holdStart_) / kHoldMs);
                painter.setPen(QPen(kWithinLimit, 4));
                // The ring lies 4 pixels outside the red circle, the margin that layoutControls
                // adds to the radius.
                const QRectF ring(at.x() - radius - 4, at.y() - radius - 4, 2 * radius + 8, 2 * radius + 8);
                // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock.
                // Starting at 90 * 16 puts the start at the top and the minus sign runs it
                // clockwise: a share of 0.25 spans -1440, a quarter turn.
                painter.drawArc(ring, 90 * 16, -static_cast<int>(share * 360 * 16));
            }
        }
        painter.setPen(QPen(lit ? QColor(Qt::black) : QColor(120, 120, 120), lit ? 2 : 1));
        const double arm = lit ? radius : radius / 2;
        painter.drawLine(QPointF(at.x() - arm, at.y()), QPointF(at.x() + arm, at.y()));
        painter.drawLine(QPointF(at.x(), at.y() - arm), QPointF(at.x(), at.y() + arm));
        // Results are appended in target order, so an index past their end is a target not
        // measured yet and gets its cross alone.
        if (k >= results_.size()) {
            continue;
        }
        const TargetResult& r = results_[k];
        if (r.samples == 0 && r.frameSamples > 0) {
            // The frame reported it, the system delivered nothing here: no hit to draw.
            painter.setPen(QPen(kOverLimit, 2));
            painter.drawText(QPointF(at.x() + 8, at.y() - 8), tr("no touch reached here"));
            continue;
        }
        const QColor colour = withinLimit(r.distance, distanceLimit) ? kWithinLimit : kOverLimit;
        const QPointF landed = toLogical(r.landed);
        painter.setPen(QPen(colour, 2));
        // From the target to the landing point, so the arrow shows which way the touch is off as
        // well as how far.
        drawArrow(painter, at, landed, radius / 2);
        painter.setBrush(colour);
        painter.drawEllipse(landed, 3, 3);
        // The brush would otherwise stay set after the last target, and paintLines would fill the
        // circles at the ends of the current line.
        painter.setBrush(Qt::NoBrush);
        // Right of the rightmost and above the topmost of the two points, which keeps the figure
        // off the arrow whichever way it points.
        painter.drawText(QPointF(std::max(at.x(), landed.x()) + 8, std::min(at.y(), landed.y()) - 8),
                         pixelsLabel(r.distance));
    }
}

void TouchTestScreen::paintLines(QPainter& painter) const {
    const double deviationLimit = limitPixels(limits_.maxDeviationPercent);
    for (std::size_t k = 0; k < guides_.size(); ++k) {
        const GuideLine& guide = guides_[k];
        const QPointF from = toLogical(guide.from), to = toLogical(guide.to);
        // In the results stage no line is current or pending, so the guides all come out thin,
        // grey and solid.
        const bool current = stage_ == Stage::Lines && static_cast<int>(k) == currentLine_;
        const bool pending = stage_ == Stage::Lines && static_cast<int>(k) > currentLine_;
        QPen guidePen(current ? QColor(Qt::black) : kPending, current ? 2 : 1);
        if (pending) {
            guidePen.setStyle(Qt::DashLine);
        }
        painter.setPen(guidePen);
        painter.drawLine(from, to);
        if (current) {
            painter.drawEllipse(from, 6, 6);
            painter.drawEllipse(to, 6, 6);
        }
        // Strokes store no slot. They come from the finger that went down on an empty screen, and
        // fingerDown gives that one slot 0.
        painter.setPen(QPen(fingerColour(0), 2));
        for (const Stroke& stroke : strokes_[k]) {
            std::vector<QPointF> points;
            for (const ScreenPoint& p : stroke) points.push_back(toLogical(p));
            drawPolyline(painter, points);
        }
        const LineResult& result = lineResults_[k];
        // A line not measured yet has no figures to show, and a length of zero would be divided by
        // below.
        if (result.samples == 0 || result.length <= 0) {
            continue;
        }
        const double ux = (guide.to.x - guide.from.x) / result.length, uy = (guide.to.y - guide.from.y) / result.length;
        // Deviations and gaps are stored as distances along the guide in screen pixels; this turns
        // one into a point to paint. On a level guide 1000 long that starts at x = 100, 250 along
        // is x = 350 before the conversion to logical pixels.
        const auto onGuide = [&](double along) {
            return toLogical({guide.from.x + ux * along, guide.from.y + uy * along});
        };
        // The largest deviation, from the line to where the touch was.
        const QColor colour = withinLimit(result.deviation, deviationLimit) ? kWithinLimit : kOverLimit;
        const QPointF foot = onGuide(result.deviationAlong);
        const QPointF worst = toLogical(result.deviationPoint);
        painter.setPen(QPen(colour, 2));
        drawArrow(painter, foot, worst, 8);
        painter.drawText(QPointF(std::max(foot.x(), worst.x()) + 8, std::max(foot.y(), worst.y()) + 18),
                         tr("%1 off at %2 %")
                             .arg(pixelsLabel(result.deviation))
                             .arg(qRound(100 * std::clamp(result.deviationAlong / result.length, 0.0, 1.0))));
        // Flat caps end the mark exactly where the gap ends; square or round ones would add half
        // the pen's width, 3 pixels, at both ends.
        painter.setPen(QPen(kGap, 6, Qt::SolidLine, Qt::FlatCap));
        for (const Stretch& gap : result.gaps) {
            painter.drawLine(onGuide(gap.from), onGuide(gap.to));
        }
        painter.setPen(QPen(kJump, 3));
        for (const Jump& jump : result.jumps) {
            // Joined between the touched points themselves, while a gap, having no touch in it, is
            // drawn on the guide.
            painter.drawLine(toLogical(jump.from), toLogical(jump.to));
        }
    }
}

void TouchTestScreen::paintFingers(QPainter& painter) const {
    for (const Trace& trace : freeTraces_) {
        // Traces of fingers already lifted; those still down are held in fingers_ and drawn after
        // them.
        painter.setPen(QPen(fingerColour(trace.slot), 2));
        drawPolyline(painter, trace.points);
    }
    for (const auto& [id, finger] : fingers_) {
        const QColor colour = fingerColour(finger.slot);
        // The measured finger draws its own stroke on a line; every other
        // finger, and every finger in free drawing, leaves its trace here.
        if (stage_ == Stage::FreeDrawing || !(primaryDown_ && id == primaryId_)) {
            painter.setPen(QPen(colour, 2));
            drawPolyline(painter, finger.trace);
        }
        const Smooth smooth(painter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // The trace has a last point because fingerDown creates each finger with its first one.
        painter.drawEllipse(finger.trace.back(), 7, 7);
        painter.setBrush(Qt::NoBrush);
    }
}

// Builds the verdict label's words from summary_, verdict_, the line results and the log's
// outcome, so finish() has to fill all of these before showStage asks for the text.
QString TouchTestScreen::resultText() const {
    const int count = static_cast<int>(results_.size());
    QString text = verdict_.pass ? tr("PASS") : tr("FAIL");
    // The first arg() replaces both %1 marks with the grid size; the second fills the remaining
    // marks in one pass, so a percent sign in an inserted text is not taken for a mark.
    text += QLatin1Char('\n') + tr("%1 × %1 targets: mean %2, largest %3, jitter up to %4; the error grows %5.")
                                    .arg(perSide_)
                                    .arg(pixelsLabel(summary_.meanDistance), pixelsLabel(summary_.maxDistance),
                                         pixelsLabel(summary_.maxJitter),
                                         QString::fromStdString(summary_.errorGrowth));
    // Every touch on its target (as shown): there is no farthest to name.
    const bool anyOff = summary_.worstTarget >= 0 &&
                        wholePixels(results_[static_cast<std::size_t>(summary_.worstTarget)].distance) > 0;
    if (count > 0 && anyOff) {
        const TargetResult& worst = results_[static_cast<std::size_t>(summary_.worstTarget)];
        text += QLatin1Char('\n') + tr("Farthest: the %1, %2 off, pointing %3.")
                                        .arg(QString::fromStdString(placeWords(worst.target, screenPixels_.width(),
                                                                               screenPixels_.height())),
                                             pixelsLabel(worst.distance),
                                             QString::fromStdString(directionWords(worst.dx, worst.dy)));
    }
    for (std::size_t k = 0; k < guides_.size() && k < lineResults_.size(); ++k) {
        const LineResult& line = lineResults_[k];
        const QString name = QString::fromStdString(guides_[k].name);
        // Leaving here also keeps a line without samples away from the division by its length
        // below.
        if (line.samples == 0) {
            text += QLatin1Char('\n') + tr("The %1 line: not drawn.").arg(name);
            continue;
        }
        const int gaps = static_cast<int>(line.gaps.size());
        const int jumps = static_cast<int>(line.jumps.size());
        text += QLatin1Char('\n') + tr("The %1 line: %2 off at %3 %, %4, %5.")
                                        .arg(name, pixelsLabel(line.deviation))
                                        .arg(qRound(100 * std::clamp(line.deviationAlong / line.length, 0.0, 1.0)))
                                        .arg(gaps == 1 ? tr("1 gap") : tr("%1 gaps").arg(gaps),
                                             jumps == 1 ? tr("1 jump") : tr("%1 jumps").arg(jumps));
    }
    text += QLatin1Char('\n') + tr("Limits: %1 from a target, %2 of jitter, %3 off a line (%4 %, %5 % and %6 % of "
                                   "the diagonal).")
                                    .arg(pixelsLabel(limitPixels(limits_.maxDistancePercent)),
                                         pixelsLabel(limitPixels(limits_.maxJitterPercent)),
                                         pixelsLabel(limitPixels(limits_.maxDeviationPercent)))
                                    .arg(limits_.maxDistancePercent)
                                    .arg(limits_.maxJitterPercent)
                                    .arg(limits_.maxDeviationPercent);
    // Kept in the order of the verdict, where finish() has put the words on the mapping, if there
    // are any, in front.
    for (const std::string& reason : verdict_.reasons) {
        text += QLatin1Char('\n') + QStringLiteral("• ") + QString::fromStdString(reason);
    }
    // Where it went, or why not: the working folder is the tool's, not one
    // the technician chose.
    text += QLatin1Char('\n') + (logWritten_ ? tr("Added to \"touch test.log\" in %1.")
                                                   .arg(QDir::toNativeSeparators(QDir::currentPath()))
                                             : tr("\"touch test.log\" could not be written: %1.")
                                                   .arg(QString::fromStdString(logProblem_)));
    return text;
}

}  // namespace qv
