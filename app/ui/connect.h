#pragma once
// The connect: does what a connect request asks, in the main window's
// session, and shows each step.

#include "app/connectrequest.h"

#include <functional>

// `underWay` is told when the connect has begun (the Internet handle is
// opened) and again at its end, when it got that far: the site manager
// closes a while after it.
ConnectOutcome RunConnect(const ConnectRequest& request, const std::function<void()>& underWay = {});
