/*
 * Implements CSocketMaster. Caller requests such as Connect, Bind, Listen and SendData check
 * mState, create the socket on demand through SocketExists (open, read buffer sizes in
 * ProcessOptions, register for notifications) and raise Failure for their own errors.
 * Notifications enter through WndProc, which dispatches to PostSocket or PostResolution; these
 * move mState along and call the handlers in `on`, turning any failure into the Error event. A
 * stream connect to a host name is asynchronous: ResolveIfHostname records the lookup in
 * mPendingLookups and mLookupBuffer, and PostResolution continues with ConnectToIP. Incoming
 * connections are offered through ConnectionRequest and taken over by Accept on another object, or
 * closed if nobody takes them.
 */
#include "client/link/c_socket_master.h"

#include <algorithm>
#include <bit>
#include <new>

#include "client/link/mod_socket_master.h"
#include "common/failure.h"
#include "platform/event_loop.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

// Capacity reserved for a fresh stream receive buffer; it is not a limit, since RecvData keeps
// growing the buffer past it.
constexpr std::int32_t kStreamBufferSize = 1048576;
constexpr int kListenBacklog = 5;

// Keeps the low 16 bits and swaps the bytes on little-endian hosts, e.g. 8080 (0x1F90) becomes
// 0x901F; callers check PortInRange first, so nothing is lost to the truncation.
std::uint16_t NetworkPort(std::int64_t port) {
  const auto p = static_cast<std::uint16_t>(port);
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint16_t>((p >> 8) | (p << 8));
  }
  return p;
}

// Inverse of NetworkPort, widened to int32 so the result always lies in 0-65535.
std::int32_t HostPort(std::uint16_t network_port) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint16_t>((network_port >> 8) | (network_port << 8));
  }
  return network_port;
}

// The three Raise helpers throw a Failure whose source names the property or method the caller
// used.
[[noreturn]] void RaiseState(const std::string& source) {
  throw Failure(sckInvalidOp, "Invalid operation at current state", source);
}

[[noreturn]] void RaiseRange(const std::string& source) {
  throw Failure(sckInvalidArg,
                "The argument passed to a function was not in the correct format or in the "
                "specified range.",
                source);
}

[[noreturn]] void RaiseBadState(const std::string& source) {
  throw Failure(sckBadState,
                "Wrong protocol or connection state for the requested transaction or request",
                source);
}

// Connect passes low = 1 so that a remote port of 0 is refused; the other setters accept 0.
bool PortInRange(std::int64_t port, std::int64_t low = 0) {
  return port >= low && port <= 65535;
}

}  // namespace

CSocketMaster::CSocketMaster() {
  InitiateProcesses();
}

// Lookups are cancelled first so that no answer is routed to an object being destroyed.
CSocketMaster::~CSocketMaster() {
  CancelAllResolutions();
  try {
    // An object with mAcceptClass set leaves its socket open and only drops routing below.
    if (!mAcceptClass) DestroySocket();
  } catch (...) {
    // A socket the system refuses to close is left to the end of the process, but no
    // notification of it may reach this object any more.
    UnregisterSocket(mSocketHandle);
  }
  // The routing entry is removed only while it still names this object, since ChangeSocketOwner
  // may have handed the handle to another object.
  if (mSocketHandle != platform::kNoSocket && SocketTableOwner(mSocketHandle) == this) {
    UnregisterSocket(mSocketHandle);
  }
  // Failures are swallowed because the destructor must never raise.
  try {
    FinalizeProcesses();
  } catch (...) {
  }
}

// --- Properties ---

void CSocketMaster::SetRemotePort(std::int64_t port) {
  // Only a stream socket is locked once open; a datagram socket may change its destination between
  // sends. Both host order and network order are kept.
  if (mProtocol == sckTCPProtocol && mState != sckClosed) RaiseState("RemotePort");
  if (!PortInRange(port)) RaiseRange("RemotePort");
  mRemotePort = static_cast<std::int32_t>(port);
  mDestPort = NetworkPort(port);
}

// Resolution blocks. On failure GetIPFromHost leaves the text empty, so RemoteHostIP becomes ""
// while mDestAddress keeps its previous value.
void CSocketMaster::SetRemoteHost(const std::string& host) {
  if (mProtocol == sckTCPProtocol && mState != sckClosed) RaiseState("RemoteHost");
  mRemoteHost = host;
  const HostAddress resolved = GetIPFromHost(host);
  mRemoteHostIP = resolved.text;
  if (resolved.error == 0) mDestAddress = resolved.address;
}

std::int32_t CSocketMaster::LocalPort() const {
  // mBoundPort is set when the system picked the port (bind to 0) or from GetLocalInfo once
  // connected.
  return mBoundPort != 0 ? mBoundPort : mLocalPort;
}

void CSocketMaster::SetLocalPort(std::int64_t port) {
  if (mState != sckClosed) RaiseState("LocalPort");
  if (!PortInRange(port)) RaiseRange("LocalPort");
  mLocalPort = static_cast<std::int32_t>(port);
}

std::string CSocketMaster::LocalHostName() const {
  std::string name;
  if (platform::LocalHostName(name) != 0) {
    RaiseSocketFailure(platform::LastSocketError(), "GetLocalHostName");
  }
  return name;
}

std::string CSocketMaster::LocalIP() const {
  // Outside a connection the host name is resolved anew on every call.
  if (mState == sckConnected) return mLocalIP;
  std::uint32_t address = 0;
  const int error = platform::HostByName(platform::ToAnsi(LocalHostName()), address);
  if (error != 0) RaiseSocketFailure(error, "GetLocalIP");
  return platform::FormatIPv4(address);
}

void CSocketMaster::SetProtocol(std::int32_t protocol) {
  if (mState != sckClosed) RaiseState("Protocol");
  mProtocol = protocol;
}

// --- Socket creation and binding ---

bool CSocketMaster::SocketExists() {
  // Creates the socket lazily; every later call sees the stored handle and returns true.
  if (mSocketHandle != platform::kNoSocket) return true;
  const platform::SocketHandle handle = platform::OpenSocket(mProtocol == sckUDPProtocol);
  // Creation failure is reported through the Error event, not raised; false tells the caller to
  // stop.
  if (handle == platform::kNoSocket) {
    mState = sckError;
    RaiseError(platform::LastSocketError(), "SocketExists");
    return false;
  }
  mSocketHandle = handle;
  ProcessOptions();
  return RegisterSocket(mSocketHandle, this, true);
}

// Datagram sockets get broadcast and use the maximum message size for both sizes, so RecvData can
// take any whole datagram; stream sockets read the system buffer sizes.
void CSocketMaster::ProcessOptions() {
  using platform::SocketOption;
  std::int32_t value = 0;
  if (mProtocol == sckUDPProtocol) {
    platform::SetSocketOption(mSocketHandle, SocketOption::kBroadcast, 1);  // failure ignored
    if (platform::GetSocketOption(mSocketHandle, SocketOption::kMaxMessageSize, value) != 0) {
      RaiseSocketFailure(platform::LastSocketError(), "ProcessOptions");
    }
    mRecvBufferSize = value;
    mSendBufferSize = value;
  } else {
    if (platform::GetSocketOption(mSocketHandle, SocketOption::kReceiveBuffer, value) != 0) {
      RaiseSocketFailure(platform::LastSocketError(), "ProcessOptions");
    }
    mRecvBufferSize = value;
    if (platform::GetSocketOption(mSocketHandle, SocketOption::kSendBuffer, value) != 0) {
      RaiseSocketFailure(platform::LastSocketError(), "ProcessOptions");
    }
    mSendBufferSize = value;
  }
}

CSocketMaster::HostAddress CSocketMaster::GetIPFromHost(const std::string& host) {
  // A dotted address is used as given, without a lookup; anything else goes through a blocking
  // lookup that yields address 0 and empty text on failure.
  if (const auto address = platform::ParseIPv4(host)) return {*address, host, 0};
  HostAddress result;
  result.error = platform::HostByName(platform::ToAnsi(host), result.address);
  if (result.error == 0) {
    result.text = platform::FormatIPv4(result.address);
  } else {
    result.address = 0;
  }
  return result;
}

bool CSocketMaster::BindInternal(std::optional<std::int64_t> local_port,
                                 std::optional<std::string> local_ip) {
  // Already Open means already bound, so Connect or Listen after Bind reuse that binding.
  if (mState == sckOpen) return true;
  const std::int64_t port = local_port.value_or(mLocalPort);
  if (!PortInRange(port)) RaiseRange("BindInternal");
  const HostAddress local =
      GetIPFromHost(local_ip && !local_ip->empty() ? *local_ip : std::string("0"));
  if (local.error != 0) throw Failure(sckInvalidArg, "Invalid argument", "BindInternal");
  if (!SocketExists()) return false;
  if (platform::BindSocket(mSocketHandle, {local.address, NetworkPort(port)}) != 0) {
    RaiseSocketFailure(platform::LastSocketError(), "BindInternal");
  }
  // A non-zero port is kept in mLocalPort; with port 0 the system picks one, read back below.
  // Example: Bind(0) bound to 50123 leaves mLocalPort as it was and LocalPort() returns 50123.
  if (port != 0) {
    mLocalPort = static_cast<std::int32_t>(port);
    return true;
  }
  platform::SocketAddress bound;
  if (platform::LocalAddress(mSocketHandle, bound) != 0) {
    RaiseSocketFailure(platform::LastSocketError(), "BindInternal");
  }
  mBoundPort = HostPort(bound.port);
  return true;
}

void CSocketMaster::Bind(std::optional<std::int64_t> local_port,
                         std::optional<std::string> local_ip) {
  if (mState != sckClosed) RaiseState("Bind");
  if (BindInternal(local_port, std::move(local_ip))) mState = sckOpen;
}

// --- Sending ---

void CSocketMaster::SendData(const Bytes& data) {
  // An empty value returns before the state check, so it never raises even on an unconnected
  // stream socket.
  if (data.empty()) return;
  if (mProtocol == sckTCPProtocol) {
    if (mState != sckConnected) RaiseBadState("SendData");
    mSendBuffer = data;
    SendBufferedData();
    return;
  }
  // A datagram send needs no Bind: the socket is created here and the state becomes Open.
  if (!SocketExists()) return;
  mState = sckOpen;
  mSendBuffer = data;
  SendBufferedDataUDP();
}

void CSocketMaster::SendData(std::string_view text) {
  const std::string ansi = platform::ToAnsi(text);
  SendData(Bytes(ansi.begin(), ansi.end()));
}

// The whole buffer goes out as one datagram to mDestAddress/mDestPort. Would-block is raised to
// the caller; any other failure sets Error and raises the Error event.
void CSocketMaster::SendBufferedDataUDP() {
  Bytes bytes;
  bytes.swap(mSendBuffer);  // the send buffer is emptied whatever happens
  const int sent = platform::SendTo(mSocketHandle, bytes.data(), static_cast<int>(bytes.size()),
                                    {mDestAddress, mDestPort});
  if (sent >= 0) return;
  const int error = platform::LastSocketError();
  if (error == platform::kWsaWouldBlock) RaiseSocketFailure(error, "SendBufferedDataUDP");
  mState = sckError;
  RaiseError(error, "SendBufferedDataUDP");
}

// Loops until every byte is sent. SendProgress fires only on a partial send, with that step's
// bytes and those still left. Example: 10000 bytes, first Send takes 6000 gives SendProgress(6000,
// 4000); the remaining 4000 go in one step, then SendComplete fires.
void CSocketMaster::SendBufferedData() {
  Bytes bytes;
  bytes.swap(mSendBuffer);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int left = static_cast<int>(bytes.size() - done);
    const int sent = platform::Send(mSocketHandle, bytes.data() + done, left);
    if (sent < 0) {
      const int error = platform::LastSocketError();
      if (error == platform::kWsaWouldBlock) {
        // Retried at once, but with pending events handled first: a reader on this same
        // thread must get the chance to drain the connection, or the retry never ends.
        platform::EventLoop::Current().ProcessPending();
        continue;
      }
      mState = sckError;
      RaiseError(error, "SendBufferedData");
      return;
    }
    done += static_cast<std::size_t>(sent);
    // sent is at most left, so sent < left means the system took only part of what was offered.
    if (sent < left && on.SendProgress) {
      on.SendProgress(sent, static_cast<std::int32_t>(bytes.size() - done));
    }
  }
  if (on.SendComplete) on.SendComplete();
}

// --- Receiving ---

std::int32_t CSocketMaster::RecvData() {
  if (mProtocol == sckUDPProtocol) {
    // One datagram per notification; one not taken before the next arrives is lost.
    mRecvBuffer.assign(static_cast<std::size_t>(std::max(mRecvBufferSize, 0)), 0);
    mRecvCount = 0;
    std::uint32_t pending = 0;
    if (platform::PendingBytes(mSocketHandle, pending) != 0) return 0;
    // Reads at most one datagram, limited by the buffer sized from the maximum message size.
    const int ask = static_cast<int>(std::min<std::uint64_t>(pending, mRecvBuffer.size()));
    platform::SocketAddress sender;
    const int received = platform::ReceiveFrom(mSocketHandle, mRecvBuffer.data(), ask, sender);
    if (received < 0) return 0;
    // The sender becomes the destination, so a following SendData replies to it.
    mDestPort = sender.port;
    mDestAddress = sender.address;
    mRemotePort = HostPort(sender.port);
    mRemoteHostIP = platform::FormatIPv4(sender.address);
    mRemoteHost = mRemoteHostIP;
    mRecvCount = received;
    mRecvBuffer.resize(static_cast<std::size_t>(received));
    return received;
  }
  // Stream: append everything readable now after the waiting bytes.
  if (mRecvCount <= 0) {
    mRecvBuffer.clear();
    mRecvBuffer.reserve(kStreamBufferSize);
    mRecvCount = 0;
  }
  // Reads chunks of at least 4096 bytes until Receive returns 0 or fails (nothing more readable
  // now), trimming after each read to the bytes actually received. Example: 300 waiting plus 5000
  // new returns 5300, the count DataArrival reports.
  const std::size_t chunk = static_cast<std::size_t>(std::max(mRecvBufferSize, 4096));
  for (;;) {
    const std::size_t at = mRecvBuffer.size();
    mRecvBuffer.resize(at + chunk);
    const int received =
        platform::Receive(mSocketHandle, mRecvBuffer.data() + at, static_cast<int>(chunk));
    mRecvBuffer.resize(at + static_cast<std::size_t>(std::max(received, 0)));
    if (received <= 0) break;
    mRecvCount += received;
  }
  return mRecvCount;
}

// Length rules: with mRecvCount 100, *maxLen 40 delivers 40 bytes; 0, negative, missing or 150
// delivers all 100 and writes 100 back.
void CSocketMaster::Deliver(bool peek, Bytes& out, std::int32_t* maxLen) {
  const std::int32_t length =
      (maxLen == nullptr || *maxLen <= 0 || *maxLen > mRecvCount) ? mRecvCount : *maxLen;
  if (maxLen != nullptr) *maxLen = length;
  out.assign(mRecvBuffer.begin(), mRecvBuffer.begin() + length);
  if (peek) return;
  // Taking data clears the whole buffer, including any bytes beyond the delivered length.
  mRecvBuffer.clear();
  mRecvCount = 0;
}

void CSocketMaster::GetData(Bytes& data, std::int32_t* maxLen) {
  // Nothing waiting returns before Deliver, leaving data and *maxLen as they were.
  if (mRecvCount < 1) return;
  Deliver(false, data, maxLen);
}

void CSocketMaster::GetData(std::string& data, std::int32_t* maxLen) {
  if (mRecvCount < 1) return;
  Bytes bytes;
  Deliver(false, bytes, maxLen);
  // The bytes are read as ANSI-code-page text, matching how text is sent.
  data = platform::FromAnsi(std::string(bytes.begin(), bytes.end()));
}

void CSocketMaster::PeekData(Bytes& data, std::int32_t* maxLen) {
  if (mRecvCount < 1) return;
  Deliver(true, data, maxLen);
}

void CSocketMaster::PeekData(std::string& data, std::int32_t* maxLen) {
  if (mRecvCount < 1) return;
  Bytes bytes;
  Deliver(true, bytes, maxLen);
  data = platform::FromAnsi(std::string(bytes.begin(), bytes.end()));
}

// --- Notifications ---

void CSocketMaster::WndProc(std::intptr_t /*hwnd*/, std::uint32_t uMsg, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  // For socket notifications the low 16 bits of lParam carry the event and the high 16 bits the
  // error; for lookups wParam is the lookup id.
  const auto bits = static_cast<std::uint32_t>(lParam);
  // The guard decrements even when a step throws, so InEvent stays true exactly while handlers
  // run.
  ++mEventDepth;
  struct DepthGuard {
    std::int32_t& depth;
    ~DepthGuard() { --depth; }
  } guard{mEventDepth};
  try {
    if (uMsg == platform::kSocketMessage) {
      PostSocket(bits & 0xFFFF, bits >> 16 & 0xFFFF);
    } else if (uMsg == platform::kLookupMessage) {
      PostResolution(static_cast<std::uint32_t>(wParam), bits >> 16 & 0xFFFF);
    }
  } catch (...) {
    // No failure leaves a notification: what a step raised becomes an Error event.
    const FailureInfo failure = CurrentFailure();
    // Rethrowing lets a Failure supply its own source; any other exception keeps "PostSocket".
    std::string source = "PostSocket";
    try {
      throw;
    } catch (const Failure& f) {
      if (!f.Source().empty()) source = f.Source();
    } catch (...) {
    }
    mState = sckError;
    RaiseError(failure.number, source);
  }
}

void CSocketMaster::PostSocket(std::uint32_t event, std::uint32_t error) {
  // A reported error ends the notification as an Error event, whatever the event kind.
  if (error != 0) {
    mState = sckError;
    RaiseError(static_cast<std::int32_t>(error), "PostSocket");
    return;
  }
  switch (event) {
    case platform::kEventRead: {
      // For a stream count is everything waiting, not only what just arrived.
      const std::int32_t count = RecvData();
      if (count > 0 && on.DataArrival) on.DataArrival(count);
      break;
    }
    case platform::kEventAccept:
      // Accept and connect notifications count only in the matching state, so one arriving after
      // CloseSck or a state change is ignored.
      if (mState == sckListening) AcceptConnection();
      break;
    case platform::kEventConnect:
      if (mState == sckConnecting) {
        GetLocalInfo();
        GetRemoteInfo();
        mState = sckConnected;
        if (on.Connect) on.Connect();
      }
      break;
    case platform::kEventClose:
      // The socket stays open in Closing; CloseSck must still be called to release it.
      if (mState == sckConnected) {
        mState = sckClosing;
        if (on.CloseSck) on.CloseSck();
      }
      break;
    default:
      break;
  }
}

// The state becomes Error even without a handler; the number is narrowed to 16 bits for the event.
void CSocketMaster::RaiseError(std::int32_t number, const std::string& source) {
  mState = sckError;
  if (!on.Error) return;
  SocketErrorEvent event;
  event.number = static_cast<std::int16_t>(number);
  event.Description = GetErrorDescription(number);
  event.Source = source;
  on.Error(event);
}

// --- Stream path ---

void CSocketMaster::Connect(std::optional<std::string> remote_host,
                            std::optional<std::int64_t> remote_port) {
  // The state is checked before any argument is stored. The socket is then created and bound to
  // the LocalPort property; a datagram socket stops at Open.
  if (mState != sckClosed) RaiseState("Connect");
  if (remote_host) mRemoteHost = *remote_host;
  if (remote_port) {
    if (!PortInRange(*remote_port, 1)) RaiseRange("Connect");
    mRemotePort = static_cast<std::int32_t>(*remote_port);
  }
  if (!SocketExists()) return;
  if (!BindInternal(std::nullopt, std::nullopt)) return;
  if (mProtocol == sckUDPProtocol) {
    mState = sckOpen;
    return;
  }
  // A dotted address connects now; for a host name ResolveIfHostname returns nothing and
  // PostResolution continues later.
  if (const auto address = ResolveIfHostname(mRemoteHost)) ConnectToIP(*address, 0);
}

std::optional<std::uint32_t> CSocketMaster::ResolveIfHostname(const std::string& host) {
  if (const auto address = platform::ParseIPv4(host)) return address;
  mState = sckResolvingHost;
  // Allocated without throwing so that lack of memory becomes a Failure with state Error.
  mLookupBuffer.reset(new (std::nothrow) platform::LookupBuffer{});
  if (!mLookupBuffer) {
    mState = sckError;
    throw Failure(kOutOfMemory, "Out of memory", "ResolveIfHostname");
  }
  const std::uint32_t lookup = ResolveHost(platform::ToAnsi(host), *mLookupBuffer, this);
  // A zero id means the lookup was not started; this path reports through the Error event.
  if (lookup == 0) {
    mLookupBuffer.reset();
    mState = sckError;
    RaiseError(platform::LastSocketError(), "ResolveIfHostname");
    return std::nullopt;
  }
  // Recorded so that CloseSck and the destructor can cancel it.
  mPendingLookups.insert(lookup);
  return std::nullopt;
}

void CSocketMaster::PostResolution(std::uint32_t lookup, std::uint32_t error) {
  // Routing is cleared before the state check, so a late answer after CloseSck only cleans up.
  mPendingLookups.erase(lookup);
  UnregisterResolution(lookup);
  if (mState != sckResolvingHost) return;
  if (error != 0) {
    mLookupBuffer.reset();
    mState = sckError;
    RaiseError(static_cast<std::int32_t>(error), "ConnectToIP");
    return;
  }
  mState = sckHostResolved;
  const std::uint32_t address = platform::LookupAnswerAddress(*mLookupBuffer);
  mLookupBuffer.reset();
  ConnectToIP(address, 0);
}

// Callers in this file pass error 0; the branch raises the Error event for a non-zero one.
void CSocketMaster::ConnectToIP(std::uint32_t address, std::int32_t error) {
  if (error != 0) {
    mState = sckError;
    RaiseError(error, "ConnectToIP");
    return;
  }
  mState = sckConnecting;
  if (platform::ConnectSocket(mSocketHandle, {address, NetworkPort(mRemotePort)}) == 0) return;
  const int failure = platform::LastSocketError();
  // A non-blocking connect normally ends here; PostSocket finishes it on the connect notification.
  if (failure == platform::kWsaWouldBlock) return;  // the connect notification follows
  // This failure is raised; when reached from PostResolution, WndProc turns it into the Error
  // event.
  if (failure == platform::kWsaAddressNotAvailable) RaiseSocketFailure(failure, "ConnectToIP");
  mState = sckError;
  RaiseError(failure, "ConnectToIP");
}

void CSocketMaster::Listen() {
  // Open is allowed so Listen can follow Bind; BindInternal then returns at once.
  if (mState != sckClosed && mState != sckOpen) RaiseState("Listen");
  if (!SocketExists()) return;
  if (!BindInternal(std::nullopt, std::nullopt)) return;
  if (platform::ListenSocket(mSocketHandle, kListenBacklog) != 0) {
    RaiseSocketFailure(platform::LastSocketError(), "Listen");
  }
  mState = sckListening;
}

void CSocketMaster::AcceptConnection() {
  platform::SocketAddress peer;
  const platform::SocketHandle accepted = platform::AcceptSocket(mSocketHandle, peer);
  // A failed accept puts the listener in Error, so later accept notifications are ignored.
  if (accepted == platform::kNoSocket) {
    mState = sckError;
    RaiseError(platform::LastSocketError(), "PostSocket");
    return;
  }
  RegisterAccept(accepted);
  // During ConnectionRequest the remote properties show the peer; they are restored only if the
  // handler left the listener Listening.
  const std::int32_t saved_port = mRemotePort;
  const std::string saved_ip = mRemoteHostIP;
  const std::string saved_host = mRemoteHost;
  mRemoteHost.clear();
  mRemotePort = HostPort(peer.port);
  mRemoteHostIP = platform::FormatIPv4(peer.address);
  mRemoteHost = mRemoteHostIP;
  if (on.ConnectionRequest) on.ConnectionRequest(accepted);
  if (mState == sckListening) {
    mRemotePort = saved_port;
    mRemoteHostIP = saved_ip;
    mRemoteHost = saved_host;
  }
  // Still registered after the handler means no Accept took it, so it is closed and forgotten.
  if (IsAcceptRegistered(accepted)) {
    // Nobody took the connection during the event: refuse it.
    platform::CloseSocket(accepted);
    UnregisterSocket(accepted);
    UnregisterAccept(accepted);
  }
}

void CSocketMaster::Accept(std::int32_t requestID) {
  if (mState != sckClosed) RaiseState("Accept");
  // The handle and buffer sizes are taken from the accepted socket before the cases below.
  mSocketHandle = requestID;
  mProtocol = sckTCPProtocol;
  ProcessOptions();
  if (IsAcceptRegistered(requestID)) {
    // The parked object is destroyed when this returns, after its waiting bytes and a close it saw
    // are moved here and replayed as DataArrival and CloseSck.
    const std::unique_ptr<CSocketMaster> parked = TakeAcceptClass(requestID);
    GetLocalInfo();
    GetRemoteInfo();
    mState = sckConnected;
    mRecvBuffer = std::move(parked->mRecvBuffer);
    mRecvCount = parked->mRecvCount;
    parked->mRecvCount = 0;
    ChangeSocketOwner(requestID, this);
    if (mRecvCount > 0 && on.DataArrival) on.DataArrival(mRecvCount);
    if (parked->mState == sckClosing) {
      mState = sckClosing;
      if (on.CloseSck) on.CloseSck();
    }
    return;  // the parked object goes here; its accepted flag keeps the socket open
  }
  if (!IsSocketRegistered(requestID)) {
    mAcceptClass = true;
    mState = sckConnected;
    GetLocalInfo();
    RegisterSocket(requestID, this, false);  // keeps the listener's notification selection
    return;
  }
  // The handle belongs to another object: everything taken above is reset before raising 40006.
  mSocketHandle = platform::kNoSocket;
  mRecvBufferSize = 0;
  mSendBufferSize = 0;
  RaiseBadState("Accept");
}

void CSocketMaster::GetLocalInfo() {
  platform::SocketAddress local;
  // On failure the previous local values stay.
  if (platform::LocalAddress(mSocketHandle, local) != 0) return;
  mBoundPort = HostPort(local.port);
  mLocalIP = platform::FormatIPv4(local.address);
}

void CSocketMaster::GetRemoteInfo() {
  platform::SocketAddress peer;
  if (platform::PeerAddress(mSocketHandle, peer) != 0) return;
  mRemotePort = HostPort(peer.port);
  mRemoteHostIP = platform::FormatIPv4(peer.address);
  mRemoteHost = mRemoteHostIP;
  // The destination is set in network order so SendData goes to the peer.
  mDestPort = peer.port;
  mDestAddress = peer.address;
}

// --- Closing ---

void CSocketMaster::CloseSck() {
  // Without a socket nothing changes, not even the state.
  if (mSocketHandle == platform::kNoSocket) return;
  // Closing first; the remote host name, remote port and LocalPort property are kept for a later
  // Connect.
  mState = sckClosing;
  CancelAllResolutions();
  DestroySocket();
  mBoundPort = 0;
  mRemoteHostIP.clear();
  mDestPort = 0;
  mDestAddress = 0;
  mRecvBuffer.clear();
  mSendBuffer.clear();
  mRecvCount = 0;
  mRecvBufferSize = 0;
  mSendBufferSize = 0;
  mState = sckClosed;
}

void CSocketMaster::DestroySocket() {
  if (mSocketHandle == platform::kNoSocket) return;
  // A close failure raises before unregistering, leaving handle and routing in place; the
  // destructor's catch unregisters it.
  if (platform::CloseSocket(mSocketHandle) != 0) {
    mState = sckError;
    RaiseSocketFailure(platform::LastSocketError(), "DestroySocket");
  }
  UnregisterSocket(mSocketHandle);
  mSocketHandle = platform::kNoSocket;
}

void CSocketMaster::CancelAllResolutions() {
  for (const std::uint32_t lookup : mPendingLookups) {
    // A lookup whose cancel failed has answered already; its routing entry goes too, so
    // that no answer reaches an object that has moved on.
    CancelResolution(lookup);
    UnregisterResolution(lookup);
  }
  mPendingLookups.clear();
  mLookupBuffer.reset();
}

}  // namespace ferrow::client
