#pragma once
// The discovery question put to a station's discovery port: is the station busy? Asked when a station closed a new
// connection at once, to tell a full station from one that went away. It never waits on the thread that asks: the
// question goes out on a UDP socket of its own, connected to the station's address so that only its datagrams are
// read, and the answer comes back through a callback on that thread, always after Ask has returned. A reply counts
// only when it is believable (discovery::AcceptReply).
//
// Main thread only (the thread with the Qt event loop that created the object).

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class StationBusyQuery : public QObject {
public:
    using Answered = std::function<void(int busy)>;
    // The same answer with the station's description (empty when none came).
    using Described = std::function<void(int busy, const std::string& description)>;
    // A station answers in milliseconds; a second is all a firewall that swallows the question costs.
    static constexpr int kTimeoutMs = 1000;

    StationBusyQuery();
    // Questions still waiting are dropped without an answer.
    ~StationBusyQuery() override;

    // `answered` gets 1 busy, 0 free, -1 when the name does not resolve, the port refused the question, nothing
    // believable came back within `timeoutMs`, or no socket could be had. A name is looked up without waiting too.
    void Ask(const std::string& address, int discoveryPort, Answered answered, int timeoutMs = kTimeoutMs);
    void Ask(const std::string& address, int discoveryPort, Described described, int timeoutMs = kTimeoutMs);
    // Questions asked and not answered yet.
    int Waiting() const { return int(m_questions.size()); }

private:
    class Question;
    void Answer(Question* question, int busy, const std::string& description = {});

    std::vector<std::unique_ptr<Question>> m_questions;
};
