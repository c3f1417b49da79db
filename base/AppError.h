#pragma once

#include <stdexcept>
#include <string>

#include "base/Text.h"

// An error meant for the standard error box: Message() is the text it shows.
class AppError : public std::runtime_error {
  public:
    explicit AppError(std::wstring message) : std::runtime_error(ToUtf8(message)), message_(std::move(message)) {}
    const std::wstring& Message() const { return message_; }

  private:
    std::wstring message_;
};
