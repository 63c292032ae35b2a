# The item file that the installed programs convert, in the packages' checks
# (scripts/test.d/80-packages.sh, tests/wine/installer.sh): old lines
# with CR LF and LF, a blank line, an indented one, Windows-1250 letters.

# make_fixture FILE: writes it.
make_fixture() {
  printf 'A;abc;def;ghi;j;k;\r\nX;abc;;\r\n\r\n  D;\x9elu\x9dou\xe8k\xfd;\n' >"$1"
}
# The bytes it converts to on 1 March 2026 (day 46082).
expected_bytes() {
  printf 'hudba;abc;def;ghi;a;46082;j;k;\r\nostatn\xed;abc;;;n;46082;\r\ndata;\x9elu\x9dou\xe8k\xfd;;;n;46082;\r\n'
}
