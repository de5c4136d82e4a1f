#include "account_ui/screens/account_authentication_selector.h"

#include <regex>

#include "account_ui/diagnostics/account_diagnostics.h"
#include "account_ui/screens/keyring_failure.h"
#include "account_ui/screens/provider_buttons.h"
#include "account_ui/screens/selector_auth_message.h"
#include "core/async/spawn.h"
#include "core/text.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/text.h"
#include "ui/widgets/text_field.h"

namespace orvane::account_ui {

using account::AccountAuthErrorCode;
using account::AccountAuthException;
using account::AccountAuthMethod;

namespace {

constexpr const char* kEmailOtp = "emailOtp";

bool isInteractiveDismissal(const AccountAuthException& error) {
  return error.code() == AccountAuthErrorCode::cancelled || error.code() == AccountAuthErrorCode::interrupted;
}

// An outcome and the event's facts, filled in by the operation's end.
struct Outcome {
  std::string name = "complete";
  std::optional<AccountAuthException> error;
};

}  // namespace

bool looksLikeEmail(const std::string& text) {
  if (utf16Length(text) > 254 || text.find_first_of("\r\n") != std::string::npos) return false;
  std::string_view rest = text;
  std::size_t at = std::string::npos;
  std::size_t index = 0;
  while (!rest.empty()) {
    const Utf8CodePoint cp = decodeUtf8(rest);
    if (cp.length == 0 || isEcmaScriptWhiteSpace(cp.value)) return false;
    if (cp.value == '@') {
      if (at != std::string::npos) return false;
      at = index;
    }
    index += cp.length;
    rest.remove_prefix(cp.length);
  }
  if (at == std::string::npos || at == 0) return false;
  const std::string domain = text.substr(at + 1);
  const std::size_t dot = domain.find('.', 1);
  // Some dot with text on both sides.
  for (std::size_t d = dot; d != std::string::npos; d = domain.find('.', d + 1)) {
    if (d > 0 && d + 1 < domain.size()) return true;
  }
  return false;
}

std::shared_ptr<ui::StateBase> AccountAuthenticationSelector::createState() const {
  return std::make_shared<AccountAuthenticationSelectorState>();
}

void AccountAuthenticationSelectorState::didUpdateWidget(const AccountAuthenticationSelector& old) {
  const auto& now = widget().props;
  if (now.auth != old.props.auth || now.purpose != old.props.purpose ||
      now.expectedSubject != old.props.expectedSubject) {
    changeEmail(false);
  }
}

void AccountAuthenticationSelectorState::dispose() { countdown_.cancel(); }

account::AccountAuthMethodSet AccountAuthenticationSelectorState::availableMethods() const {
  const auto& auth = *widget().props.auth;
  const auto& supported = auth.capabilities().methods;
  const auto& user = auth.currentState().user;
  if (!user) return supported;
  std::vector<AccountAuthMethod> both;
  for (const auto method : supported.members()) {
    if (user->authenticationMethods.contains(method)) both.push_back(method);
  }
  return account::AccountAuthMethodSet(both);
}

void AccountAuthenticationSelectorState::setBusy(bool value) {
  if (busy_ == value) return;
  busy_ = value;
  if (widget().props.onBusyChanged) widget().props.onBusyChanged(value);
}

std::int64_t AccountAuthenticationSelectorState::elapsedSince(TimePoint start) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Loop::current().now() - start).count();
}

std::int64_t AccountAuthenticationSelectorState::wallClockRemainder(account::UtcMillis resendAt) const {
  const std::int64_t remainderMs = resendAt - Loop::current().utcNowMicroseconds() / 1000;
  return remainderMs > 0 ? (remainderMs + 999) / 1000 : 0;
}

void AccountAuthenticationSelectorState::startCountdown(account::UtcMillis resendAt) {
  countdown_.cancel();
  setState([&] { resendSeconds_ = wallClockRemainder(resendAt); });
  if (resendSeconds_ <= 0) return;
  std::weak_ptr<AccountAuthenticationSelectorState> weak = self(this);
  countdown_ = Timer::periodic(std::chrono::seconds(1), [weak, resendAt] {
    auto state = weak.lock();
    if (!state || !state->mounted()) return;
    const std::int64_t remainder = state->wallClockRemainder(resendAt);
    const std::int64_t candidate = state->resendSeconds_ <= 0 ? remainder : state->resendSeconds_ - 1;
    state->setState([&] { state->resendSeconds_ = std::min(candidate, remainder); });
    if (state->resendSeconds_ <= 0) state->countdown_ = Timer();
  });
}

void AccountAuthenticationSelectorState::changeEmail(bool requestFocus) {
  const auto& props = widget().props;
  if (requestFocus && challenge_) {
    recordAccountDiagnostic("otp-challenge-cancelled", {.method = kEmailOtp, .purpose = props.purpose});
  }
  countdown_ = Timer();
  code_->clear();
  if (!mounted()) return;
  setState([&] {
    challenge_.reset();
    resendSeconds_ = 0;
    emailError_.reset();
    error_.reset();
  });
  if (requestFocus) emailFocus_->requestFocus();
}

void AccountAuthenticationSelectorState::validate(const account::AccountAuthentication& result) const {
  const auto& props = widget().props;
  if (result.purpose != props.purpose || (props.expectedSubject && result.user.uid != *props.expectedSubject)) {
    throw StateError("Authentication completed for an unexpected account.");
  }
}

Task<void> AccountAuthenticationSelectorState::sendCode(Self self) {
  if (self->busy_ || !self->availableMethods().contains(AccountAuthMethod::emailOtp)) co_return;
  const auto props = self->widget().props;
  const std::string email(trimEcmaScriptWhiteSpace(self->email_->text()));
  if (!looksLikeEmail(email)) {
    self->setState([&] {
      self->emailError_ = "Enter a valid email address.";
      self->error_.reset();
    });
    co_return;
  }
  const TimePoint start = Loop::current().now();
  recordAccountDiagnostic("otp-request-start", {.method = kEmailOtp, .purpose = props.purpose});
  self->setBusy(true);
  self->setState([&] {
    self->emailError_.reset();
    self->error_.reset();
  });
  Outcome outcome;
  std::optional<std::string> message;
  try {
    const account::AccountEmailOtpChallenge challenge =
        co_await props.auth->requestEmailOtp(email, props.expectedSubject, props.purpose);
    if (self->mounted()) {
      self->code_->clear();
      self->setState([&] { self->challenge_ = challenge; });
      self->startCountdown(challenge.resendAt);
      self->codeFocus_->requestFocus();
    }
  } catch (const AccountAuthException& error) {
    outcome = {isInteractiveDismissal(error) ? "cancelled" : "failed", error};
    message = keyringFailureText(std::current_exception(), "sign-in").value_or(selectorAuthMessage(error.code()));
  } catch (...) {
    outcome.name = "failed";
    message = keyringFailureText(std::current_exception(), "sign-in").value_or("We could not send a code. Try again.");
  }
  if (message && self->mounted()) {
    self->setState([&] { (self->challenge_ ? self->error_ : self->emailError_) = message; });
  }
  recordAccountDiagnostic("otp-request-" + outcome.name, {.method = kEmailOtp,
                                                          .purpose = props.purpose,
                                                          .error = outcome.error,
                                                          .elapsedMs = self->elapsedSince(start)});
  if (self->mounted()) self->setState([&] { self->setBusy(false); });
}

Task<void> AccountAuthenticationSelectorState::verifyCode(Self self) {
  if (self->busy_ || !self->challenge_) co_return;
  const auto props = self->widget().props;
  const std::string code(trimEcmaScriptWhiteSpace(self->code_->text()));
  static const std::regex kSixDigits("^[0-9]{6}$");
  if (!std::regex_match(code, kSixDigits)) {
    self->setState([&] { self->error_ = "Enter the 6-digit code."; });
    co_return;
  }
  const TimePoint start = Loop::current().now();
  recordAccountDiagnostic("otp-verify-start", {.method = kEmailOtp, .purpose = props.purpose});
  self->setBusy(true);
  self->setState([&] { self->error_.reset(); });
  Outcome outcome;
  std::optional<std::string> message;
  try {
    const account::AccountAuthentication result = co_await props.auth->verifyEmailOtp(self->challenge_->challengeId, code);
    if (self->mounted()) {
      self->validate(result);
      co_await props.onAuthenticated(result);
    }
  } catch (const AccountAuthException& error) {
    outcome = {isInteractiveDismissal(error) ? "cancelled" : "failed", error};
    switch (error.code()) {
      case AccountAuthErrorCode::challengeExpired:
      case AccountAuthErrorCode::sessionExpired: message = "That code has expired. Request a new one."; break;
      case AccountAuthErrorCode::invalidCode:
      case AccountAuthErrorCode::invalidCredential: message = "That code is incorrect. Check it and try again."; break;
      default:
        message = keyringFailureText(std::current_exception(), "sign-in").value_or(selectorAuthMessage(error.code()));
    }
  } catch (...) {
    outcome.name = "failed";
    message =
        keyringFailureText(std::current_exception(), "sign-in").value_or("We could not verify that code. Try again.");
  }
  if (message && self->mounted()) self->setState([&] { self->error_ = message; });
  recordAccountDiagnostic("otp-verify-" + outcome.name, {.method = kEmailOtp,
                                                         .purpose = props.purpose,
                                                         .error = outcome.error,
                                                         .elapsedMs = self->elapsedSince(start)});
  if (self->mounted()) self->setState([&] { self->setBusy(false); });
}

Task<void> AccountAuthenticationSelectorState::authenticateWith(Self self, AccountAuthMethod method) {
  if (self->busy_ || !self->availableMethods().contains(method)) co_return;
  const auto props = self->widget().props;
  const std::string methodName(account::wireText(method));
  const TimePoint start = Loop::current().now();
  recordAccountDiagnostic("provider-auth-start", {.method = methodName, .purpose = props.purpose});
  self->setBusy(true);
  self->setState([&] {
    self->emailError_.reset();
    self->error_.reset();
  });
  Outcome outcome;
  std::optional<std::string> message;
  try {
    const account::AccountAuthentication result =
        co_await props.auth->authenticateWithProvider(props.expectedSubject, method, props.purpose);
    if (self->mounted()) {
      self->validate(result);
      co_await props.onAuthenticated(result);
    }
  } catch (const AccountAuthException& error) {
    outcome = {isInteractiveDismissal(error) ? "cancelled" : "failed", error};
    if (!isInteractiveDismissal(error)) {
      message = keyringFailureText(std::current_exception(), "sign-in").value_or(selectorAuthMessage(error.code()));
    }
  } catch (...) {
    outcome.name = "failed";
    message = keyringFailureText(std::current_exception(), "sign-in")
                  .value_or("We could not confirm your identity. Try again.");
  }
  if (message && self->mounted()) self->setState([&] { self->error_ = message; });
  recordAccountDiagnostic("provider-auth-" + outcome.name, {.method = methodName,
                                                            .purpose = props.purpose,
                                                            .error = outcome.error,
                                                            .elapsedMs = self->elapsedSince(start)});
  if (self->mounted()) self->setState([&] { self->setBusy(false); });
}

ui::WidgetPtr AccountAuthenticationSelectorState::emailStep(ui::BuildContext&) {
  std::weak_ptr<AccountAuthenticationSelectorState> weak = self(this);
  const auto send = [weak] {
    if (auto s = weak.lock()) spawn(sendCode(s));
  };
  return ui::column(
      {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
       .mainAxisSize = ui::MainAxisSize::min,
       .spacing = 12,
       .children = {ui::textField({.key = "account-email-field",
                                   .controller = email_,
                                   .focusNode = emailFocus_,
                                   .label = "Email",
                                   .hint = "name@example.com",
                                   .errorText = emailError_.value_or(""),
                                   .errorKey = "account-email-error",
                                   .prefixIcon = ui::IconKind::email,
                                   .filters = {ui::filters::singleLine()},
                                   .onChanged =
                                       [weak](const std::string&) {
                                         auto s = weak.lock();
                                         if (s && s->emailError_) s->setState([&s] { s->emailError_.reset(); });
                                       },
                                   .onSubmitted = [send](const std::string&) { send(); },
                                   .enabled = !busy_,
                                   .autofocus = widget().props.purpose == account::AccountAuthPurpose::signIn}),
                    ui::filledButton({.key = "send-email-code",
                                      .onPressed = busy_ ? std::function<void()>() : send,
                                      .label = "Continue with email"})}});
}

ui::WidgetPtr AccountAuthenticationSelectorState::codeStep(ui::BuildContext& context) {
  ui::TextStyle codeStyle = ui::Theme::of(context).textTheme.headlineSmall.withLetterSpacing(8);
  codeStyle.tabularFigures = true;
  std::weak_ptr<AccountAuthenticationSelectorState> weak = self(this);
  const auto verify = [weak] {
    if (auto s = weak.lock()) spawn(verifyCode(s));
  };
  const auto resend = [weak] {
    if (auto s = weak.lock()) spawn(sendCode(s));
  };
  const std::string resendLabel =
      resendSeconds_ < 1 ? "Resend code" : "Resend in " + std::to_string(resendSeconds_) + "s";
  return ui::column(
      {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
       .mainAxisSize = ui::MainAxisSize::min,
       .spacing = 12,
       .children = {
           ui::text("Enter the 6-digit code sent to " + challenge_->maskedEmail + ".", {.align = ui::TextAlign::center}),
           ui::textField({.key = "account-otp-field",
                          .controller = code_,
                          .focusNode = codeFocus_,
                          .label = "Verification code",
                          .filters = {ui::filters::digitsOnly(), ui::filters::lengthLimit(6)},
                          .onSubmitted = [verify](const std::string&) { verify(); },
                          .enabled = !busy_,
                          .align = ui::TextAlign::center,
                          .style = codeStyle}),
           ui::filledButton({.key = "verify-email-code",
                             .onPressed = busy_ ? std::function<void()>() : verify,
                             .label = "Verify code"}),
           ui::row({.mainAxisAlignment = ui::MainAxisAlignment::spaceBetween,
                    .children = {ui::textButton({.onPressed = busy_ ? std::function<void()>()
                                                                    : [weak] {
                                                                        if (auto s = weak.lock()) s->changeEmail(true);
                                                                      },
                                                 .label = "Change email"}),
                                 ui::textButton({.key = "resend-email-code",
                                                 .onPressed = busy_ || resendSeconds_ > 0 ? std::function<void()>()
                                                                                          : resend,
                                                 .label = resendLabel})}})}});
}

ui::WidgetPtr AccountAuthenticationSelectorState::build(ui::BuildContext& context) {
  const auto& theme = ui::Theme::of(context);
  const auto methods = availableMethods();
  const auto errorStyle = theme.textTheme.bodyMedium.withColor(theme.colorScheme.error);
  if (methods.empty()) {
    return ui::text("No sign-in method is available for this account.",
                    {.style = errorStyle, .align = ui::TextAlign::center});
  }
  std::weak_ptr<AccountAuthenticationSelectorState> weak = self(this);
  const auto provider = [weak, this](AccountAuthMethod method) -> std::function<void()> {
    if (busy_) return {};
    return [weak, method] {
      if (auto s = weak.lock()) spawn(authenticateWith(s, method));
    };
  };
  const bool email = methods.contains(AccountAuthMethod::emailOtp);
  const bool apple = methods.contains(AccountAuthMethod::apple);
  const bool google = methods.contains(AccountAuthMethod::google);
  std::vector<ui::WidgetPtr> children;
  if (email) children.push_back(challenge_ ? codeStep(context) : emailStep(context));
  if (!challenge_) {
    if (email && (apple || google)) {
      children.push_back(ui::row({.spacing = 12,
                                  .children = {ui::expanded(ui::divider()),
                                               ui::text("or", {.style = theme.textTheme.bodySmall}),
                                               ui::expanded(ui::divider())}}));
    }
    if (apple) children.push_back(appleAuthenticationButton(provider(AccountAuthMethod::apple), "Sign in with Apple"));
    if (google) {
      children.push_back(googleAuthenticationButton(provider(AccountAuthMethod::google), "Sign in with Google"));
    }
  }
  if (error_) {
    children.push_back(
        ui::text(*error_, {.key = "account-auth-error", .style = errorStyle, .align = ui::TextAlign::center}));
  }
  if (busy_) children.push_back(ui::linearProgress());
  return ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                     .mainAxisSize = ui::MainAxisSize::min,
                     .spacing = 12,
                     .children = std::move(children)});
}

}  // namespace orvane::account_ui
