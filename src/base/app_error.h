/*
 * Declares the single error type for synchronous commands and start-up: each factory picks a kind,
 * and the constructor stores the detail next to the composed display text.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace cv {

// The error of every synchronous command and of start-up. What the interface
// sees is `display()`: the kind decides the prefix, whatever the text is.
class AppError : public std::exception {
 public:
  enum class Kind { Database, Io, Network, Serialization, StateLocked, NotFound, InvalidInput, Other };

  // Computes display immediately, so display() and what() only read a stored string.
  AppError(Kind kind, std::string detail);

  static AppError database(std::string detail) { return {Kind::Database, std::move(detail)}; }
  static AppError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static AppError network(std::string detail) { return {Kind::Network, std::move(detail)}; }
  static AppError serialization(std::string detail) { return {Kind::Serialization, std::move(detail)}; }
  static AppError state_locked() { return {Kind::StateLocked, {}}; }
  static AppError not_found(std::string detail) { return {Kind::NotFound, std::move(detail)}; }
  static AppError invalid_input(std::string detail) { return {Kind::InvalidInput, std::move(detail)}; }
  static AppError other(std::string detail) { return {Kind::Other, std::move(detail)}; }

  Kind kind() const noexcept { return kind_; }
  // The unprefixed text; setup_app passes this, not display, into SetupError when the setup lock
  // fails.
  const std::string& detail() const noexcept { return detail_; }
  const std::string& display() const noexcept { return display_; }
  // Returns the prefixed display rather than the detail, so a catch of std::exception shows the
  // same text as display().
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  Kind kind_;
  std::string detail_;
  std::string display_;
};

}  // namespace cv
