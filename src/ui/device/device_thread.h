#pragma once
// The one thread that talks to the controller for the windows. A window posts
// a device step (device commands and plain data, no widgets) and gets its
// result back in an apply step on the GUI thread, so a slow controller never
// stalls painting, clicks or closing.
//
// Who may touch the process-wide ControllerState, and when:
//  - The record is guarded by recordMutex(). The device thread holds it while
//    a step runs; the firmware update's workers hold it while they borrow the
//    record (DeviceThread::Borrow).
//  - Windows never read or write the record directly. They show the copies a
//    step hands back (frames, touches, ControllerSnapshot); updateState is
//    atomic and may be read anywhere.
//  - Before the first step and after settle() nothing runs on the device
//    thread, so start-up code and tests may use the record then.
//
// The windows work on one controller, the one the technician chose (or, with
// no choice, the first one found, which is then kept). Each step carries the
// controller it was made for; a step for another controller than the one the
// link now takes is refused: its commands fail and reach no device.

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qv {

struct ControllerState;

// Which controller a step is for: what --device names it by (its location,
// its path where none is known); empty while none has been chosen or found.
struct ForController {
    std::string device;
};

class DeviceThread : public QObject {
    Q_OBJECT

public:
    explicit DeviceThread(ControllerState& state);
    // Runs the steps still queued (a view closing may have posted its last
    // write), then joins; their apply steps are dropped.
    ~DeviceThread() override;
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    // The thread the program made (the first one alive); the windows post
    // to it.
    static DeviceThread& current();
    static bool exists();

    // GUI thread: the controller the windows work on now. A view takes it
    // when it starts, and its steps carry it.
    const ForController& windowController() const { return chosen_; }
    // GUI thread: the link took `device` by itself (the first controller
    // found when none was chosen); steps posted from now on carry it.
    void noteWindowController(const std::string& device) { chosen_.device = device; }

    // Queues `step(state)` on the device thread for `target`; its result is
    // handed to `apply` on the GUI thread, unless `receiver` is gone by then.
    template <typename Step, typename Apply>
    void post(QObject* receiver, const ForController& target, Step step, Apply apply) {
        enqueue({withApply(receiver, std::move(step), std::move(apply)), target.device, false});
    }
    // The same for the controller the windows work on now.
    template <typename Step, typename Apply>
    void post(QObject* receiver, Step step, Apply apply) {
        post(receiver, chosen_, std::move(step), std::move(apply));
    }
    // A step whose outcome nobody waits for (a write on closing).
    void post(const ForController& target, std::function<void(ControllerState&)> step) {
        enqueue({std::move(step), target.device, false});
    }
    void post(std::function<void(ControllerState&)> step) { post(chosen_, std::move(step)); }
    // The technician chose `device`: the link takes only that controller from
    // this step on (which runs first on it), and the steps posted from now on
    // carry it. Steps posted before still go to the one they were made for.
    template <typename Step, typename Apply>
    void choose(QObject* receiver, const std::string& device, Step step, Apply apply) {
        chosen_.device = device;
        enqueue({withApply(receiver, std::move(step), std::move(apply)), device, true});
    }

    // GUI thread: waits until every step posted so far has run and applies
    // their results here; repeats while those apply steps post more.
    void settle();
    // Steps queued or running.
    bool busy();

    // Holds the record away from the device thread: the current step ends
    // first, and no step starts until the Borrow goes.
    class Borrow {
    public:
        Borrow();
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;

    private:
        std::lock_guard<std::mutex> lock_;
    };
    static std::mutex& recordMutex();

signals:
    // After apply steps ran on the GUI thread.
    void applied();

private slots:
    void runApplies();

private:
    template <typename Step, typename Apply>
    std::function<void(ControllerState&)> withApply(QObject* receiver, Step step, Apply apply) {
        QPointer<QObject> guard(receiver);
        return [this, guard, step = std::move(step), apply = std::move(apply)](ControllerState& state) mutable {
            auto result = step(state);
            deliver([guard = std::move(guard), apply = std::move(apply), result = std::move(result)]() mutable {
                if (guard) {
                    apply(std::move(result));
                }
            });
        };
    }

    struct Queued {
        std::function<void(ControllerState&)> run;
        std::string device;     // the controller it was made for
        bool chooses = false;   // it makes the link take that controller
    };
    void enqueue(Queued step);
    void deliver(std::function<void()> apply);
    void loop();
    void runStep(Queued& step);

    ControllerState& state_;
    ForController chosen_;  // GUI thread
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Queued> steps_;
    bool running_ = false;
    bool stopping_ = false;
    std::mutex appliesMutex_;
    std::deque<std::function<void()>> applies_;
    std::thread thread_;
};

// Posts a timer's device step only when the last one has come back, so a
// slow controller gets the newest request and never a backlog. A member of
// the window that receives the results.
class TickGate {
public:
    bool inFlight() const { return inFlight_; }

    // Called right after the apply of a tick during which another was asked
    // for: a tick that outlasts the timer's period then does not wait for the
    // next timeout (the callee decides whether a tick is still wanted).
    void setCatchUp(std::function<void()> catchUp) { catchUp_ = std::move(catchUp); }

    template <typename Step, typename Apply>
    void post(QObject* receiver, Step step, Apply apply) {
        post(receiver, DeviceThread::current().windowController(), std::move(step), std::move(apply));
    }
    template <typename Step, typename Apply>
    void post(QObject* receiver, const ForController& target, Step step, Apply apply) {
        if (inFlight_) {
            missed_ = true;
            return;
        }
        inFlight_ = true;
        missed_ = false;
        DeviceThread::current().post(receiver, target, std::move(step),
                                     [this, apply = std::move(apply)](auto result) mutable {
                                         inFlight_ = false;
                                         apply(std::move(result));
                                         if (missed_ && !inFlight_ && catchUp_) {
                                             missed_ = false;
                                             catchUp_();
                                         }
                                     });
    }

private:
    bool inFlight_ = false;
    bool missed_ = false;
    std::function<void()> catchUp_;
};

}  // namespace qv
