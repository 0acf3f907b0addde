// The process-wide half of the socket layer (module modSocketMaster): the counted start and
// stop of the socket library, the hidden notification window, the tables that route each
// socket notification and host-lookup answer to the CSocketMaster that owns the handle, the
// parking place of accepted connections, and the English texts of Winsock error numbers.
//
// Everything runs on the thread that owns the event loop. Socket failures are raised as
// ferrow::Failure (number, description, source) and end the operation that raised them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket_api.h"

namespace ferrow::client {

class CSocketMaster;

// Network events selected for every socket that asks for notifications: read, write,
// accept, connect and close.
inline constexpr std::uint32_t kSelectedEvents = 0x3B;

// Adds 1 to the start count; the first call starts the socket library (version 2.2) and
// prepares the dispatcher. Returns 0, or raises the library's failure (source
// "modSocketMaster.InitiateProcesses"); the count then stays incremented.
std::int32_t InitiateProcesses();

// Subtracts 1 from the start count; when the count was exactly 1 and the library was
// started, stops it, detaches the dispatcher and empties both tables. Returns 0, or raises
// the library's failure (source "modSocketMaster.FinalizeProcesses").
std::int32_t FinalizeProcesses();

// Creates the hidden "STATIC" window "SOCKET_WINDOW": 0 when it exists, 7 when it could not
// be made.
std::int32_t CreateWinsockMessageWindow();
// Destroys the window: 0 (also when there is none); raises 7 "Out of memory" when the
// system refuses.
std::int32_t DestroyWinsockMessageWindow();

// Routes the socket's notifications to `owner` (an owner already in the table stays) and,
// when `select_events`, asks for the events kSelectedEvents (which makes the socket
// non-blocking). The first registration creates the window (failure 7 "Out of memory").
// Returns true, or raises the library's failure (source "modSocketMaster.RegisterSocket").
bool RegisterSocket(std::int32_t socket, CSocketMaster* owner, bool select_events);
// Forgets the socket; the last one destroys the window. Never fails.
void UnregisterSocket(std::int32_t socket);
bool IsSocketRegistered(std::int32_t socket);

// Starts an asynchronous lookup of `host` answering into `buffer`; the answer goes to
// `owner`. The lookup handle, or 0 when it could not start (see LastSocketError).
std::uint32_t ResolveHost(const std::string& host, platform::LookupBuffer& buffer,
                          CSocketMaster* owner);
void UnregisterResolution(std::uint32_t lookup);
// Asks the system to cancel a running lookup: 0, or -1 when it is unknown or answered.
std::int32_t CancelResolution(std::uint32_t lookup);

// Parks an accepted connection in a new CSocketMaster until a socket object takes it over.
void RegisterAccept(std::int32_t socket);
bool IsAcceptRegistered(std::int32_t socket);
// The parked object, or null.
CSocketMaster* GetAcceptClass(std::int32_t socket);
// Removes the parked object from the registry and hands it to the caller.
std::unique_ptr<CSocketMaster> TakeAcceptClass(std::int32_t socket);
// Removes and destroys the parked object (which leaves the socket open).
void UnregisterAccept(std::int32_t socket);

// The socket's notifications go to `owner` from now on; an absent handle is ignored.
void ChangeSocketOwner(std::int32_t socket, CSocketMaster* owner);

// The text of a Winsock error number; "Unknown error." for any other number.
std::string GetErrorDescription(std::int32_t number);

// Raises the socket failure of a Winsock number with its text.
[[noreturn]] void RaiseSocketFailure(std::int32_t number, const std::string& source);

// State for tests: the window's handle (0 when none), the owner of a socket in the socket
// table (null when absent) and the start count.
std::intptr_t MessageWindowHandle();
CSocketMaster* SocketTableOwner(std::int32_t socket);
std::int32_t StartCount();

}  // namespace ferrow::client
