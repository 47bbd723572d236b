/*
 * Turns the project's own error codes into short fixed texts through one category object that
 * those codes share.
 */
#include "text/error.h"

namespace folio {
namespace {

class ProjectCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "folio"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::alreadyExists: return "already exists";
      case Errc::badRequest: return "bad request";
      case Errc::tooLarge: return "too large";
      case Errc::refused: return "refused";
      case Errc::noSocket: return "no socket";
    }
    return "unknown failure";
  }
};

}  // namespace

const std::error_category& projectCategory() {
  // Categories compare by address, so two equal codes match only because both point to this one
  // object.
  static const ProjectCategory category;
  return category;
}

}  // namespace folio
