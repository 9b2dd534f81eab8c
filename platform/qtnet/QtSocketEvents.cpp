/*
 * Carries socket readiness and posted calls from Qt's event loop to a SocketEventTarget. Both pass
 * through Dispatch, which drops them once the target is gone and counts how deeply calls are
 * nested. Release relies on that count to put off the deletion when it is called from inside a
 * handler.
 */
#include "platform/qtnet/QtSocketEvents.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

namespace {

class QtSocketEventSource final : public QObject, public SocketEventSource {
public:
    explicit QtSocketEventSource(SocketEventTarget& target) : m_target(&target) {}

    void Watch(SocketHandle handle) override {
        // The new notifiers both start disabled, so nothing is delivered until interest is
        // switched on.
        Unwatch();
        m_read = MakeNotifier(handle, QSocketNotifier::Read, &SocketEventTarget::OnSocketReadable);
        m_write = MakeNotifier(handle, QSocketNotifier::Write, &SocketEventTarget::OnSocketWritable);
    }

    void Unwatch() override {
        Discard(m_read);
        Discard(m_write);
    }

    void SetReadInterest(bool on) override {
        if (m_read)
            m_read->setEnabled(on);
    }

    void SetWriteInterest(bool on) override {
        if (m_write)
            m_write->setEnabled(on);
    }

    void Post(std::function<void()> call) override {
        // Always queued, even from the owning thread, so the call never runs inside Post.
        QMetaObject::invokeMethod(
            this, [this, call = std::move(call)] { Dispatch(call); }, Qt::QueuedConnection);
    }

    void Release() override {
        // Cleared first, so calls that still arrive before a delayed deletion find no target and
        // do nothing.
        m_target = nullptr;
        Unwatch();
        if (m_depth == 0)
            delete this; // also drops the queued calls that have not run
        else
            m_released = true;
    }

private:
    QSocketNotifier* MakeNotifier(int handle, QSocketNotifier::Type type, void (SocketEventTarget::*handler)()) {
        auto* notifier = new QSocketNotifier(handle, type, this);
        notifier->setEnabled(false);
        QObject::connect(notifier, &QSocketNotifier::activated, this,
                         [this, handler] { Dispatch([this, handler] { (m_target->*handler)(); }); });
        return notifier;
    }

    // A notifier may be switched off from inside its own signal, so it is deleted later, never at once.
    void Discard(QSocketNotifier*& notifier) {
        if (!notifier)
            return;
        notifier->setEnabled(false);
        notifier->disconnect(this);
        notifier->deleteLater();
        notifier = nullptr;
    }

    // If a handler calls Release at depth 1, the object is only marked; when the handler returns
    // the depth falls to 0 and the deletion is scheduled. With a nested event loop the depth may
    // be 2, and the outermost call does it.
    template <class F> void Dispatch(const F& call) {
        if (!m_target)
            return;
        ++m_depth;
        call();
        --m_depth;
        // Qt's delivery code is still on the stack below this call and uses this object or its
        // child notifier, so the deletion waits for the event loop.
        if (m_released && m_depth == 0)
            deleteLater();
    }

    SocketEventTarget* m_target;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    int m_depth = 0;
    bool m_released = false;
};

} // namespace

SocketEventSourcePtr QtSocketEventLoop::CreateSource(SocketEventTarget& target) {
    return SocketEventSourcePtr(new QtSocketEventSource(target));
}

void QtSocketEventLoop::Install() {
    // A static object, because SetDefault gets its address and sockets need the loop long after
    // this returns.
    static QtSocketEventLoop loop;
    SocketEventLoop::SetDefault(&loop);
}
