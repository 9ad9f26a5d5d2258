#pragma once
// What the transfer connections of one run share: their file numbers, the
// turn to ask the user (one question at a time, first asked first shown),
// the remembered "Apply to the rest" answer, which applies to every
// connection of the run, and how many connections the server granted, so a
// connection it refused can leave the run to the others, and the main
// connection is borrowed by one connection only, when the server grants none.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/overwritequestion.h"
#include "transfer/walk.h"

namespace transfer {

class RunShare {
public:
    explicit RunShare(int connections = 1) : m_connections(connections) {}

    int connections() const { return m_connections; }
    // The number of the next file started in the run, from 1.
    int nextNumber();

    // Runs `turn` once every earlier caller's turn has ended, in the order
    // they called: questions are shown one at a time, in the order asked.
    void inTurn(const std::function<void()>& turn);
    // The answer given with "Apply to the rest", for every connection.
    std::optional<OverwriteQuestion::Answer> remembered() const;
    void remember(std::optional<OverwriteQuestion::Answer> a);

    // A connection is being made; then whether it was granted. A connection
    // left over from an earlier run counts as granted (granted(true) alone).
    void connecting();
    void connected(bool granted);
    void granted();
    void closed();  // a granted connection went
    // After a refusal: waits until no other connection is being made (or
    // `stop` says to stop waiting) and returns how many are granted now.
    int settledGrants(const std::function<bool()>& stop);
    // True for the first caller only: it borrows the main connection, or
    // says that no transfer connection could be made.
    bool claimFallback();
    // True for the first caller only: the "Opertion Canceled." box is shown
    // once for the run, whatever the number of connections stopped.
    bool claimCancelBox();
    // A connection (its number, from 1) met another host key than the one
    // accepted: true for the first one of the run, which warns the user.
    bool metOtherHostKey(int connection);
    // The connections that met another host key, in the order they did.
    std::vector<int> otherHostKeys() const;
    // Folder listings made by connections that wait for a walk to end.
    ListingShare& listings() { return m_listings; }

private:
    const int m_connections;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_number = 0;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
    std::optional<OverwriteQuestion::Answer> m_rest;
    int m_connecting = 0;
    int m_granted = 0;
    bool m_fallbackClaimed = false;
    bool m_cancelBoxClaimed = false;
    std::vector<int> m_otherHostKeys;
    ListingShare m_listings;
};

}  // namespace transfer
