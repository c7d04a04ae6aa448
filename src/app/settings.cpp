#include "app/settings.h"

namespace unqbz {

Settings::~Settings() {
    // The password must not outlive the run in memory, nor the arguments that
    // may carry it.
    clearPassword();
    for (auto& a : programArguments) platform::scrubString(a);
}

void Settings::setPassword(std::string_view text) {
    clearPassword();
    password.emplace();
    password->reserve(text.size());
    password->assign(text);
    passwordCover_.cover(*password);
}

void Settings::clearPassword() noexcept {
    passwordCover_.release();
    if (password) platform::scrubString(*password);
    password.reset();
}

}  // namespace unqbz
