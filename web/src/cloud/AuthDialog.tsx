// The one dialog for the cloud account before signing in: sign in, create an
// account, verify the mailed code, ask for a password reset and set a new
// password. Its fields outlive a close, so reopening shows them again.

import { useState, type FormEvent, type ReactNode } from 'react';
import { CheckCircle2, CircleAlert } from 'lucide-react';
import { LinkButton, Modal } from '../ui/kit';
import {
  LEGAL_PAGES,
  PASSWORD_MAX,
  PASSWORD_MIN,
  resendSignupCode,
  resetPassword,
  sendResetCode,
  signIn,
  signUp,
  USERNAME_MAX,
  USERNAME_MIN,
  verifySignupCode,
  type AuthResult,
} from './account';

export type AuthMode = 'signin' | 'signup' | 'verify' | 'forgot' | 'reset';

export const CODE_MIN = 6;
export const CODE_MAX = 10;

/** What the code field keeps of a typed or pasted text: its digits, at most ten. */
export const codeDigits = (text: string) => text.replace(/\D/g, '').slice(0, CODE_MAX);

const TITLES: Record<AuthMode, string> = {
  signin: 'Sign in',
  signup: 'Create your account',
  verify: 'Verify your email',
  forgot: 'Reset your password',
  reset: 'Enter your code',
};

const BUTTONS: Record<AuthMode, [idle: string, busy: string]> = {
  signin: ['Sign in', 'Signing in…'],
  signup: ['Create account', 'Creating…'],
  verify: ['Verify & sign in', 'Verifying…'],
  forgot: ['Send reset code', 'Sending…'],
  reset: ['Set new password', 'Updating…'],
};

function Field(props: { id: string; label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={props.id} className="mb-1.5 block text-xs font-medium text-surface-muted">
        {props.label}
      </label>
      {props.children}
      {props.hint && <p className="mt-1 text-2xs text-surface-faint">{props.hint}</p>}
    </div>
  );
}

export function AuthDialog(props: { open: boolean; onClose: () => void }) {
  const [mode, setMode] = useState<AuthMode>('signin');
  const [email, setEmail] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [terms, setTerms] = useState(false);

  const switchTo = (next: AuthMode) => {
    setMode(next);
    setError('');
    setNotice('');
    setCode('');
    setTerms(false);
  };

  const finish = () => {
    setMode('signin');
    setEmail('');
    setUsername('');
    setPassword('');
    setCode('');
    setError('');
    setNotice('');
    setTerms(false);
    props.onClose();
  };

  const run = async <T extends AuthResult>(operation: () => Promise<T>, onSuccess: (result: T) => void) => {
    setBusy(true);
    setError('');
    setNotice('');
    try {
      const result = await operation();
      if (result.error) setError(result.error);
      else onSuccess(result);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const codeReady = code.length >= CODE_MIN;
  const enabled =
    !busy && (mode === 'signup' ? terms : mode === 'verify' || mode === 'reset' ? codeReady : true);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!enabled) return;
    switch (mode) {
      case 'signin':
        return run(() => signIn(email, password), finish);
      case 'signup':
        return run(
          () => signUp(email, username, password),
          (r) => (r.needsVerification ? switchTo('verify') : finish()),
        );
      case 'verify':
        return run(() => verifySignupCode(email, code), finish);
      case 'forgot':
        return run(() => sendResetCode(email), () => switchTo('reset'));
      case 'reset':
        return run(
          () => resetPassword(email, code, password),
          () => {
            setPassword('');
            switchTo('signin');
            setNotice('Password updated — sign in with your new password.');
          },
        );
    }
  };

  const resend = () => run(() => resendSignupCode(email), () => setNotice('A new code is on its way.'));

  const passwordField = (label: string, id: string) => (
    <Field id={id} label={label} hint={mode === 'signin' ? undefined : `${PASSWORD_MIN}–${PASSWORD_MAX} characters`}>
      <input
        id={id}
        type="password"
        className="input"
        value={password}
        maxLength={PASSWORD_MAX}
        autoComplete={mode === 'signin' ? 'current-password' : 'new-password'}
        onChange={(e) => setPassword(e.target.value)}
      />
    </Field>
  );

  const [idle, working] = BUTTONS[mode];
  return (
    <Modal open={props.open} onClose={props.onClose} title={TITLES[mode]}>
      <form className="flex flex-col gap-4" onSubmit={submit} noValidate>
        {error && (
          <div role="alert" className="flex gap-2 rounded-lg border border-red-500/50 bg-red-500/10 px-3 py-2.5 text-sm text-red-200">
            <CircleAlert size={16} className="mt-0.5 shrink-0" />
            <span className="selectable">{error}</span>
          </div>
        )}
        {notice && (
          <div role="status" className="flex gap-2 rounded-lg border border-emerald-500/50 bg-emerald-500/10 px-3 py-2.5 text-sm text-emerald-200">
            <CheckCircle2 size={16} className="mt-0.5 shrink-0" />
            <span>{notice}</span>
          </div>
        )}

        {(mode === 'signin' || mode === 'signup' || mode === 'forgot') && (
          <Field id="auth-email" label="Email">
            <input
              id="auth-email"
              type="email"
              className="input"
              value={email}
              autoComplete="email"
              autoFocus
              onChange={(e) => setEmail(e.target.value)}
            />
          </Field>
        )}
        {mode === 'signup' && (
          <Field id="auth-username" label="Username" hint={`${USERNAME_MIN}–${USERNAME_MAX} characters · letters, numbers, underscore`}>
            <input
              id="auth-username"
              className="input"
              value={username}
              maxLength={USERNAME_MAX}
              autoComplete="username"
              spellCheck={false}
              onChange={(e) => setUsername(e.target.value)}
            />
          </Field>
        )}
        {(mode === 'signin' || mode === 'signup') && passwordField('Password', 'auth-password')}

        {(mode === 'verify' || mode === 'reset') && (
          <>
            <p className="text-sm leading-relaxed text-surface-muted">
              We emailed a code to <span className="selectable font-medium text-surface-text">{email.trim()}</span>. Enter it
              below.
            </p>
            <Field id="auth-code" label="Code">
              <input
                id="auth-code"
                className="input font-mono text-base tracking-[0.3em]"
                value={code}
                inputMode="numeric"
                autoComplete="one-time-code"
                autoFocus
                onChange={(e) => setCode(codeDigits(e.target.value))}
              />
            </Field>
          </>
        )}
        {mode === 'reset' && passwordField('New password', 'auth-new-password')}

        {mode === 'signup' && (
          <label className="flex items-start gap-2.5 text-xs leading-relaxed text-surface-muted">
            <input
              type="checkbox"
              className="mt-0.5 h-4 w-4 shrink-0 accent-[#8b7bff]"
              checked={terms}
              onChange={(e) => setTerms(e.target.checked)}
            />
            <span>
              I agree to the <LinkButton href={LEGAL_PAGES.terms}>Terms</LinkButton>,{' '}
              <LinkButton href={LEGAL_PAGES.privacy}>Privacy Policy</LinkButton> and{' '}
              <LinkButton href={LEGAL_PAGES.guidelines}>Community Guidelines</LinkButton>. I am 13 or older.
            </span>
          </label>
        )}

        <button type="submit" className="btn-primary w-full disabled:cursor-not-allowed disabled:opacity-50" disabled={!enabled}>
          {busy ? working : idle}
        </button>

        {mode === 'verify' && (
          <button type="button" className="btn-ghost w-full" disabled={busy} onClick={resend}>
            Resend code
          </button>
        )}

        <div className="flex items-center justify-between gap-3 border-t border-surface-border/60 pt-3 text-sm">
          {mode === 'signin' && (
            <>
              <button type="button" className="text-prism hover:underline" onClick={() => switchTo('signup')}>
                Create an account
              </button>
              <button type="button" className="text-surface-muted hover:text-surface-text" onClick={() => switchTo('forgot')}>
                Forgot password?
              </button>
            </>
          )}
          {(mode === 'signup' || mode === 'forgot') && (
            <button type="button" className="text-surface-muted hover:text-surface-text" onClick={() => switchTo('signin')}>
              ← Back to sign in
            </button>
          )}
          {(mode === 'verify' || mode === 'reset') && (
            <button type="button" className="text-surface-muted hover:text-surface-text" onClick={() => switchTo('signin')}>
              Cancel
            </button>
          )}
        </div>
      </form>
    </Modal>
  );
}
