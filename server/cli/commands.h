// Every command of ferrow-server but "run": each one a client of the running server's JSON
// API (--api HOST:PORT, else FERROW_SERVER_API, else 127.0.0.1:11480). Exit status 0 on
// success, 1 on an error (the server's message on `err`), 2 on a usage error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ferrow::server {

// `args` are the words after the program's name.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text (commands and their options).
std::string Usage();

}  // namespace ferrow::server
