// The layout of wifi.sqlite as older versions of the program left it, for the tests of the migrations and of
// restoring their backups.
#pragma once

namespace testing_support {

// The layout of a database made before members were linked to vouchers, before folded user names, online plans,
// cashier roles and online orders, and before the schema version was kept (user_version 0).
inline constexpr const char* k_legacy_schema = R"sql(
CREATE TABLE wifi_plans (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, duration_minutes INTEGER, data_mb INTEGER,
  max_devices INTEGER NOT NULL DEFAULT 1, down_kbps INTEGER, up_kbps INTEGER, price_minor INTEGER NOT NULL DEFAULT 0,
  expires_in_hours INTEGER, sort_order INTEGER NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1,
  deleted INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE UNIQUE INDEX wifi_plans_name ON wifi_plans(name COLLATE NOCASE) WHERE deleted = 0;
CREATE TABLE ticket_packages (
  id TEXT PRIMARY KEY, plan_id TEXT NOT NULL, quantity INTEGER NOT NULL, print_mode TEXT NOT NULL, a4_layout TEXT,
  created_at INTEGER NOT NULL, a4_printed_at INTEGER);
CREATE TABLE members (
  id TEXT PRIMARY KEY, username TEXT NOT NULL, password_hash TEXT NOT NULL, full_name TEXT NOT NULL DEFAULT '',
  phone TEXT, email TEXT, note TEXT, active INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE UNIQUE INDEX members_username ON members(username COLLATE NOCASE);
CREATE TABLE payment_methods (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, method_type TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE tickets (
  id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, plan_id TEXT NOT NULL, package_id TEXT, status TEXT NOT NULL,
  duration_minutes INTEGER NOT NULL DEFAULT 0, data_mb INTEGER, max_devices INTEGER NOT NULL DEFAULT 1,
  down_kbps INTEGER, up_kbps INTEGER, price_minor INTEGER NOT NULL DEFAULT 0, expires_in_hours INTEGER,
  created_at INTEGER NOT NULL, sold_at INTEGER, expires_at INTEGER, used_at INTEGER, last_used_at INTEGER,
  use_count INTEGER NOT NULL DEFAULT 0, used_bytes INTEGER NOT NULL DEFAULT 0, payment_method TEXT);
CREATE INDEX tickets_status ON tickets(status);
CREATE INDEX tickets_package ON tickets(package_id);
CREATE TABLE wifi_ledger (
  id TEXT PRIMARY KEY, kind TEXT NOT NULL, ticket_id TEXT, plan_id TEXT, member_id TEXT, payment_method_id TEXT,
  amount_minor INTEGER NOT NULL, reverses_id TEXT, created_at INTEGER NOT NULL);
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE cashiers (
  id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL);
)sql";

}  // namespace testing_support
