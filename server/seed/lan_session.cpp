#include "server/seed/lan_session.h"

namespace ferrow::server {

libtorrent::settings_pack LanSessionSettings(const std::string& listen) {
  namespace lt = libtorrent;
  lt::settings_pack pack;
  // The "ip:port" text is passed to libtorrent unchanged.
  pack.set_str(lt::settings_pack::listen_interfaces, listen);
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // A zero mask stops alerts from being queued at all, so nothing has to drain them.
  pack.set_int(lt::settings_pack::alert_mask, 0);
  return pack;
}

}  // namespace ferrow::server
