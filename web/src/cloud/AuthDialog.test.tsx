// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCloud, signUpMailsCode, type FakeCloud } from '../test/fakeCloud';
import { AuthDialog, codeDigits } from './AuthDialog';

let cloud: FakeCloud;
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  cloud = installFakeCloud({ handlers: signUpMailsCode });
});
afterEach(() => {
  cleanup();
  cloud.remove();
  vi.restoreAllMocks();
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const title = () => screen.getByRole('dialog').querySelector('h2')?.textContent;

describe('sign-in dialog', () => {
  it.each([
    ['12-34-56', '123456'],
    ['code: 98 76 54 32 10 99', '9876543210'],
    ['abc', ''],
  ])('the code field keeps the digits of %j', (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });

  it('creates an account only with the terms ticked, then asks for the mailed code', async () => {
    const onClose = vi.fn();
    render(<AuthDialog open onClose={onClose} />);
    fireEvent.click(button('Create an account'));
    expect(title()).toBe('Create your account');
    type('Email', 'ann@example.io');
    type('Username', 'ann_b');
    type('Password', 'pass word 1');
    expect(button('Create account').disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(button('Create account'));
    await screen.findByLabelText('Code');
    expect(title()).toBe('Verify your email');
    expect(screen.getByRole('dialog').textContent).toContain('We emailed a code to ann@example.io. Enter it below.');

    type('Code', '12-34-5');
    expect((screen.getByLabelText('Code') as HTMLInputElement).value).toBe('12345');
    expect(button('Verify & sign in').disabled).toBe(true);
    type('Code', '12-34-56');
    expect(button('Verify & sign in').disabled).toBe(false);
    fireEvent.click(button('Verify & sign in'));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(cloud.calls.at(-1)).toEqual({ op: 'verifyOtp', args: { email: 'ann@example.io', token: '123456', type: 'signup' } });
  });

  it('shows the service refusal, and a close keeps the fields for the next opening', async () => {
    cloud.on('signInWithPassword', () => ({ error: { message: 'Invalid login credentials', status: 400 } }));
    const onClose = vi.fn();
    const view = render(<AuthDialog open onClose={onClose} />);
    type('Email', 'ann@example.io');
    type('Password', 'wrong pass');
    fireEvent.click(button('Sign in'));
    expect(await screen.findByText('Wrong email or password.')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    view.rerender(<AuthDialog open={false} onClose={onClose} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    view.rerender(<AuthDialog open onClose={onClose} />);
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ann@example.io');
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('wrong pass');
  });

  it('resets a password with the e-mail typed before, then returns to sign-in with a notice', async () => {
    render(<AuthDialog open onClose={() => {}} />);
    fireEvent.click(button('Forgot password?'));
    type('Email', 'ann@example.io');
    fireEvent.click(button('Send reset code'));
    await screen.findByLabelText('Code');
    expect(title()).toBe('Enter your code');
    expect(screen.queryByLabelText('Email')).toBeNull();
    type('Code', '654321');
    type('New password', 'new pass 22');
    fireEvent.click(button('Set new password'));
    expect(await screen.findByText('Password updated — sign in with your new password.')).not.toBeNull();
    expect(title()).toBe('Sign in');
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ann@example.io');
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('');
    expect(cloud.calls.map((c) => c.op)).toEqual(['resetPasswordForEmail', 'verifyOtp', 'updateUser', 'signOut']);
  });
});
