// The dictionary key for an error key of the cloud account's sign-in.

/** `withCode`: the one-time code field is shown, so a rejection may be the code's fault too. */
export function accountErrorText(key: string, withCode: boolean): string {
  switch (key) {
    case 'invalid_credentials':
    case 'invalid_request':
      return withCode ? 'accountErrorInvalidWithCode' : 'accountErrorInvalidCredentials';
    case 'account_disabled':
      return 'accountErrorDisabled';
    case 'email_not_verified':
      return 'accountErrorEmailNotVerified';
    case 'rate_limited':
      return 'accountErrorRateLimited';
    case 'offline':
      return 'accountErrorOffline';
    case 'session_expired':
    case 'not_signed_in':
      return 'accountBannerSessionLost';
    case 'bad_answer':
      return 'accountErrorTemporary';
  }
  if (key.startsWith('http_5')) return 'accountErrorTemporary';
  return 'genericError';
}
