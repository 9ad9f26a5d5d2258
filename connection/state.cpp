/*
 * Builds the shared state on first use and returns it.
 */
#include "connection/state.h"

ConnectionState& cs()
{
    static ConnectionState state;
    return state;
}
