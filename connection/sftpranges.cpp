// A large upload across distance, spread over several SFTP channels of the
// one SSH session. sshd gives each channel a window of 2 MiB and a channel
// moves at most its window a round trip: 40 ms away that holds any client
// on one channel near 43 MB/s. Each further channel opens the sftp
// subsystem, does its own INIT and opens the file for writing, never
// truncating it; the file's WRITEs, taken in the order it is read, go to
// whichever channel has room, each at its offset. The channels are opened
// while the file's own channel goes on writing.
//
// Resume stays exact: a WRITE is sent only once every WRITE that began
// more than kRangeSpan bytes before its end has been answered. However the
// upload stops, every byte below (the server's size - kRangeSpan) has been
// written, and uploadResumeAt() continues from there; the holes the last
// WRITEs in flight may leave lie above it.

#include "connection/sftp_internal.h"

namespace inet {

namespace {

// Wider than what every channel together keeps in flight (4 × 2 MiB by
// default), so the rule seldom holds a WRITE back.
constexpr std::uint64_t kRangeSpan = 32u << 20;

QString what(const char* request, const QByteArray& path)
{
    return QLatin1String(request) + QLatin1Char(' ') + shown(path);
}

}  // namespace

struct SftpEngine::Lane {
    ~Lane()
    {
        // The session is the file's connection's: not this lane's to end.
        if (c)
            c->ssh = nullptr;
    }
    enum class Step { Opening, Subsystem, Init, Open, Ready, Gone };
    std::unique_ptr<Connection> c = std::make_unique<Connection>();
    Step step = Step::Opening;
    std::uint32_t openId = 0;
    QByteArray handle;
    std::deque<File::Request> writes;  // in the order of their offsets
};

struct SftpLanes {
    std::vector<std::unique_ptr<SftpEngine::Lane>> lanes;
};

void SftpLanesEnd::operator()(SftpLanes* lanes) const
{
    delete lanes;
}

// Whether the server takes a file's WRITEs at any offset.
bool SftpEngine::writesAnywhere(const Connection& c, const SftpTuning& tuning)
{
    return tuning.spreadAnyServer || ssh_get_openssh_version(c.ssh) != 0;
}

std::uint64_t SftpEngine::uploadResumeAt(HINTERNET hConnection, std::uint64_t serverSize, std::uint64_t localLength)
{
    // A file no longer than where spreading begins went on one channel,
    // whose WRITEs OpenSSH's server takes in order: below its size all is
    // written, as before. So did every file to a server never spread to.
    const Connection* c = lookup<Connection>(hConnection);
    if (!c)
        return serverSize;
    const SftpTuning tuning = boundedTuning(c->settings.sftp);
    if ( localLength <= tuning.spreadAfterBytes || !writesAnywhere(*c, tuning))
        return serverSize;
    return serverSize > kRangeSpan ? serverSize - kRangeSpan : 0;
}

bool SftpEngine::spreadNow(Connection& c, File& f)
{
    if (f.reading || f.spreadAsked)
        return false;
    const SftpTuning tuning = boundedTuning(c.settings.sftp);
    if (f.offset < tuning.spreadAfterBytes)
        return false;
    f.spreadAsked = true;
    // Near the server one channel is not held back by its window: more
    // gained nothing measurable on loopback.
    if (tuning.uploadChannels < 2 || c.roundTripNs < qint64(tuning.spreadRoundTripUs) * 1000)
        return false;
    // A server that writes a file in order alone would refuse the spread WRITEs.
    if (!writesAnywhere(c, tuning))
        return false;
    c.lanes.reset(new SftpLanes);
    for (int i = 1; i < std::min(tuning.uploadChannels, 16); ++i) {
        auto lane = std::make_unique<Lane>();
        lane->c->session = c.session;
        lane->c->ssh = c.ssh;
        lane->c->secret = c.secret;
        lane->c->host = c.host;
        lane->c->port = c.port;
        // The file's limits, tuning and hooks: a channel of the same connection.
        lane->c->settings = c.settings;
        c.lanes->lanes.push_back(std::move(lane));
    }
    return true;
}

// One step of a lane being opened, taken without waiting. A lane that
// cannot be opened (a server that allows fewer channels, or refuses the
// file there) is left out: the others carry the file.
bool SftpEngine::advanceLane(Connection& c, const File& f, Lane& lane)
{
    Connection& l = *lane.c;
    const auto gone = [&] {
        lane.step = Lane::Step::Gone;
        return true;
    };
    switch (lane.step) {
    case Lane::Step::Opening: {
        if (!l.channel && !(l.channel = ssh_channel_new(c.ssh)))
            return gone();
        const int rc = ssh_channel_open_session(l.channel);
        if (rc == SSH_ERROR)
            return gone();
        if (rc == SSH_OK)
            lane.step = Lane::Step::Subsystem;
        return true;
    }
    case Lane::Step::Subsystem: {
        const int rc = ssh_channel_request_subsystem(l.channel, "sftp");
        if (rc == SSH_ERROR)
            return gone();
        if (rc != SSH_OK)
            return true;
        l.frameChannel();
        SftpWriter init;
        init.u32(5).u8(fx::Init).u32(3);
        l.out += init.bytes;
        l.waiting.insert(0);
        lane.step = Lane::Step::Init;
        // Small requests go at once, not when a packet would be whole.
        if (sendOut(l, false) < 0)
            return gone();
        return true;
    }
    case Lane::Step::Init: {
        const auto it = l.replies.find(0);
        if (it == l.replies.end())
            return true;
        SftpReader r(it->second.body);
        std::uint32_t version = 0;
        const bool three = it->second.type == fx::Version && r.u32(version) && version >= 3;
        l.replies.erase(it);
        if (!three)
            return gone();
        SftpWriter w;
        w.string(f.path).u32(fx::OpenWrite).u32(0);
        lane.openId = send(l, fx::Open, w.bytes);
        if (!lane.openId)
            return gone();
        lane.step = Lane::Step::Open;
        if (sendOut(l, false) < 0)
            return gone();
        return true;
    }
    case Lane::Step::Open: {
        const auto it = l.replies.find(lane.openId);
        if (it == l.replies.end())
            return true;
        const SftpPacket p = std::move(it->second);
        l.replies.erase(it);
        if (!handleOf(l, p, lane.handle, what("OPEN", f.path)))
            return gone();
        l.failure = {};
        lane.step = Lane::Step::Ready;
        return true;
    }
    case Lane::Step::Ready:
    case Lane::Step::Gone:
        return true;
    }
    return true;
}

// The answers to a ready lane's WRITEs; a refusal fails the file with the
// server's words, as on the file's own channel.
bool SftpEngine::takeLaneReplies(Connection& c, Lane& lane)
{
    Connection& l = *lane.c;
    for (File::Request& w : lane.writes) {
        if (w.done)
            continue;
        const auto it = l.replies.find(w.id);
        if (it == l.replies.end())
            continue;
        const SftpPacket p = std::move(it->second);
        l.replies.erase(it);
        w.done = true;
        if (!statusOk(l, p, QStringLiteral("WRITE"))) {
            c.failure = l.lost ? l.lostBy : l.failure;
            return false;
        }
    }
    while (!lane.writes.empty() && lane.writes.front().done)
        lane.writes.pop_front();
    return true;
}

// Sends what every channel's window takes, takes what came, moves the lanes
// being opened on; with `wait`, sleeps on the socket when nothing moved.
bool SftpEngine::turnLanes(Connection& c, File& f, const QDeadlineTimer& deadline, bool wait)
{
    std::vector<std::unique_ptr<Lane>>& lanes = c.lanes->lanes;
    // What moving looks like: bytes in, bytes handed over, a window opened,
    // a lane a step further.
    const auto activity = [&] {
        std::uint64_t sum = c.bytesIn + std::uint64_t(c.outPos) + ssh_channel_window_size(c.channel);
        for (const auto& lane : lanes) {
            sum += std::uint64_t(lane->step) * 1000003u;
            if (lane->step >= Lane::Step::Init && lane->step != Lane::Step::Gone)
                sum += lane->c->bytesIn + std::uint64_t(lane->c->outPos) + ssh_channel_window_size(lane->c->channel);
        }
        return sum;
    };
    const std::uint64_t before = activity();
    const auto laneLost = [&](Lane& lane) {
        // Lost while being opened: left out. With WRITEs under way: the
        // file fails, for the reason the lane met.
        if (lane.step != Lane::Step::Ready) {
            lane.step = Lane::Step::Gone;
            return true;
        }
        const Failure why = lane.c->lost ? lane.c->lostBy : lane.c->failure;
        if (lane.c->lost && !ssh_is_connected(c.ssh))
            markLost(c, why.cause, why.text);
        else
            fail(c, why.cause, why.text);
        return false;
    };
    SftpPacket unused;
    if (!pump(c, deadline, Pump::Queue) || !takeReply(c, f, unused))
        return false;
    while (!f.requests.empty() && f.requests.front().done)
        f.requests.pop_front();
    for (auto& lane : lanes) {
        if (lane->step == Lane::Step::Gone)
            continue;
        if (lane->step >= Lane::Step::Init && !pump(*lane->c, deadline, Pump::Queue) && !laneLost(*lane))
            return false;
        if (lane->step == Lane::Step::Ready && !takeLaneReplies(c, *lane))
            return false;
        advanceLane(c, f, *lane);
    }
    if (!wait || activity() != before)
        return true;
    // Nothing moved: the packets not yet whole go, so that no answer waits
    // on bytes still here; then the socket is waited on.
    int sent = sendOut(c, false);
    for (auto& lane : lanes)
        if (sent >= 0 && lane->step >= Lane::Step::Init && lane->step != Lane::Step::Gone && sendOut(*lane->c, false) > 0)
            sent = 1;
    if (sent < 0)
        return false;
    if (sent > 0)
        return true;
    const Wait w = pause(c.ssh, deadline);
    if (w == Wait::Ready)
        return true;
    markLost(c, w);  // the time limit, or a stop (which leaves the connection)
    return false;
}

bool SftpEngine::sendRange(Connection& c, File& f, const char* data, std::uint32_t n)
{
    const QDeadlineTimer deadline(std::max(1, running().timeouts.dataMs));
    std::vector<std::unique_ptr<Lane>>& lanes = c.lanes->lanes;
    Lane* to = nullptr;  // none: the file's own channel
    for (;;) {
        // The lowest WRITE not yet answered holds back those past the span.
        std::uint64_t low = f.offset;
        if (!f.requests.empty())
            low = std::min(low, f.requests.front().offset);
        for (const auto& lane : lanes)
            if (!lane->writes.empty())
                low = std::min(low, lane->writes.front().offset);
        std::size_t fewest = f.requests.size();
        bool room = fewest < std::size_t(f.inFlight);
        to = nullptr;
        for (const auto& lane : lanes) {
            if (lane->step != Lane::Step::Ready || lane->writes.size() >= std::size_t(f.inFlight))
                continue;
            if (!room || lane->writes.size() < fewest) {
                to = lane.get();
                fewest = lane->writes.size();
                room = true;
            }
        }
        if (room && f.offset + n <= low + kRangeSpan)
            break;
        if (!turnLanes(c, f, deadline, true))
            return false;
    }
    Connection& on = to ? *to->c : c;
    const QByteArray& handle = to ? to->handle : f.handle;
    std::uint32_t id = 0;
    if (data) {
        id = sendWriteRequest(on, handle, f.offset, data, n);
    } else if (!to || to->handle.size() == f.handle.size()) {
        // The staged packet's header room fits this channel's handle.
        id = sendWritePacket(on, handle, f.offset, f.staging);
    } else {
        id = sendWriteRequest(on, handle, f.offset, f.staging.constData() + writeHeaderBytes(f.handle), n);
        f.staging = QByteArray();
    }
    if (!id) {
        if (to)
            c.failure = on.failure;
        return false;
    }
    (to ? to->writes : f.requests).emplace_back(id, f.offset, n);
    f.offset += n;
    return turnLanes(c, f, deadline, false);
}

// Every lane's WRITEs answered, then its handle closed: only then may the
// file's own channel set the time and close.
bool SftpEngine::endLanes(Connection& c, File& f)
{
    const QDeadlineTimer deadline(std::max(1, running().timeouts.dataMs));
    std::vector<std::unique_ptr<Lane>>& lanes = c.lanes->lanes;
    const auto busy = [&] {
        for (const auto& lane : lanes)
            if (lane->step == Lane::Step::Ready && !lane->writes.empty())
                return true;
        return false;
    };
    while (busy())
        if (!turnLanes(c, f, deadline, true))
            return false;
    std::vector<std::pair<Lane*, std::uint32_t>> closing;
    for (auto& lane : lanes) {
        if (lane->step != Lane::Step::Ready)
            continue;
        SftpWriter w;
        w.string(lane->handle);
        if (const std::uint32_t id = send(*lane->c, fx::Close, w.bytes))
            closing.emplace_back(lane.get(), id);
    }
    for (const auto& [lane, id] : closing) {
        SftpPacket p;
        // Its own channel's wait: the others have nothing left to send.
        if (!awaitReply(*lane->c, id, p, running().timeouts.replyMs)
            || !statusOk(*lane->c, p, QStringLiteral("CLOSE"))) {
            const Failure why = lane->c->lost ? lane->c->lostBy : lane->c->failure;
            if (lane->c->lost && !ssh_is_connected(c.ssh))
                markLost(c, why.cause, why.text);
            else
                fail(c, why.cause, why.text);
            return false;
        }
        lane->step = Lane::Step::Gone;  // closed
    }
    dropLanes(c, f);  // those still being opened
    return true;
}

// Ends the lanes left: the requests still under way on each (a failed
// upload's WRITEs, an INIT or OPEN of one being opened) are answered before
// its channel closes, as some servers take a channel closed under a request
// for a fault of the whole session; unless the session is lost or a stop
// asks. A lane being opened goes no further than its INIT.
void SftpEngine::dropLanes(Connection& c, const File& f)
{
    if (!c.lanes)
        return;
    const QDeadlineTimer deadline(std::max(1, running().timeouts.replyMs));
    std::vector<std::unique_ptr<Lane>>& lanes = c.lanes->lanes;
    while (!c.lost && ssh_is_connected(c.ssh)) {
        bool pending = false;
        bool moved = false;
        for (auto& lane : lanes) {
            Connection& l = *lane->c;
            if (lane->step == Lane::Step::Opening || lane->step == Lane::Step::Subsystem) {
                // Opened as far as its INIT, no further.
                const Lane::Step was = lane->step;
                advanceLane(c, f, *lane);
                moved = moved || lane->step != was;
                pending = pending || lane->step != Lane::Step::Gone;
                continue;
            }
            if (lane->step == Lane::Step::Gone || l.lost || l.waiting.empty())
                continue;
            pending = true;
            const std::uint64_t before = l.bytesIn;
            if (sendOut(l, false) < 0 || !pump(l, deadline, Pump::Queue))
                lane->step = Lane::Step::Gone;
            moved = moved || l.bytesIn != before;
        }
        if (!pending || (!moved && pause(c.ssh, deadline) != Wait::Ready))
            break;
    }
    c.lanes.reset();
}

}  // namespace inet
