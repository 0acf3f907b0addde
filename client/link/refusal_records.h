// The error-log records of what the command channel refuses: datagrams it drops (an
// untrusted sender, a wrong tag) and commands that fail (a "delgame" of a folder that is not
// this client's, and any other). Anyone on the café's network can send them as fast as the
// network carries them, so each sender writes at most one record a minute: the first at
// once, the later ones counted and the count written with its next record. Sixteen senders
// are told apart; all further ones share one entry, so that forged addresses cannot fill the
// log either.
#pragma once

#include <cstdint>
#include <string>

namespace ferrow::client {

// Notes one refusal from `sender` (a dotted address): written as a "Sock_DataArrival"
// record with `number` and `text` and the count, unless this sender's last record is less
// than a minute old (NowSeconds).
void NoteRefused(const std::string& sender, std::int32_t number, const std::string& text);

// Forgets every sender (the channel is dropped).
void ForgetRefusals();

}  // namespace ferrow::client
