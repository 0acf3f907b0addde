// A Beast body that sends a file from disk in blocks of 32 KiB: a response holds one block
// in memory, never the file. (Beast's own file body reads in 4 KiB blocks, which costs eight
// times the reads and writes for the same bytes.) Serialization only: requests carry none.
#pragma once

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <utility>

namespace ferrow::server {

struct StreamedFileBody {
  static constexpr std::size_t kBlock = 32 * 1024;

  struct value_type {
    boost::beast::file file;  // open for reading
    std::uint64_t size = 0;   // the Content-Length sent; the file must hold that many bytes
  };

  static std::uint64_t size(const value_type& body) { return body.size; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) {
      remaining_ = body_.size;
      body_.file.seek(0, ec);
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (remaining_ == 0) return boost::none;
      if (!block_) block_ = std::make_unique<char[]>(kBlock);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kBlock));
      const std::size_t got = body_.file.read(block_.get(), want, ec);
      if (ec) return boost::none;
      // A file shorter than announced: the response cannot be completed, only cut.
      if (got == 0) {
        ec = boost::beast::http::error::short_read;
        return boost::none;
      }
      remaining_ -= got;
      return std::make_pair(const_buffers_type(block_.get(), got), remaining_ > 0);
    }

   private:
    value_type& body_;
    std::uint64_t remaining_ = 0;
    std::unique_ptr<char[]> block_;
  };
};

}  // namespace ferrow::server
