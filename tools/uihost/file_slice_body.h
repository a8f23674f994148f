#pragma once
// A response body that is part of an open file, read from disk a piece at a time as the
// connection takes it: an attachment of hundreds of megabytes is never held in memory.

#include <unistd.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/unique_fd.h"

namespace palimar::uihost {

struct FileSliceBody {
  struct value_type {
    std::shared_ptr<common::UniqueFd> file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      const uint64_t left = body_.length - sent_;
      if (left == 0) {
        ec = {};
        return boost::none;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer_->size()));
      const ssize_t n = ::pread(body_.file->get(), buffer_->data(), want,
                                static_cast<off_t>(body_.offset + sent_));
      if (n < 0) {
        ec = boost::beast::error_code(errno, boost::system::generic_category());
        return boost::none;
      }
      if (n == 0) {
        // The file shrank under us: the length already promised cannot be kept.
        ec = boost::beast::http::error::short_read;
        return boost::none;
      }
      sent_ += static_cast<uint64_t>(n);
      ec = {};
      return {{const_buffers_type(buffer_->data(), static_cast<size_t>(n)), sent_ < body_.length}};
    }

   private:
    const value_type& body_;
    uint64_t sent_ = 0;
    std::unique_ptr<std::array<char, 64 * 1024>> buffer_ =
        std::make_unique<std::array<char, 64 * 1024>>();
  };
};

}  // namespace palimar::uihost
