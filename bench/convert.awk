# The item file conversion as a user would write it in awk: old lines in,
# new lines with CR LF out, to standard output. Byte for byte the same as
# vorkelan-convert's result, given the same day number:
#
#   LC_ALL=C mawk -v date=46371 -f bench/convert.awk IN > OUT
#
# Exits 1, with a message on standard error, at a line that begins with ';'
# (what is written to OUT by then is to be thrown away).
BEGIN {
  if (date == "") {
    print "convert.awk: pass the day number with -v date=N" > "/dev/stderr"
    exit 2
  }
  word["A"] = "hudba"; word["D"] = "data"; word["H"] = "hry"; word["V"] = "video"
  other = "ostatn\355"  # Windows-1250: the i with acute is 0xED
  ORS = "\r\n"
}
{
  # Bytes 0x00-0x20 before a line are skipped, but for 0x1A, which ends the
  # data there; a record of nothing else is an empty line and gives no line.
  sub(/^[\000-\031\033-\040]+/, "")
  if ($0 == "") next
  if (substr($0, 1, 1) == "\032") exit 0  # Ctrl-Z ends the data
  gsub(/\r/, "")
  if (substr($0, 1, 1) == ";") {
    printf "convert.awk: line %d begins with ';'\n", NR > "/dev/stderr"
    failed = 1
    exit 1
  }
  # split() gives one piece more than there are ';': the text after the
  # last one, which is not a field.
  n = split($0, f, ";") - 1
  code = n >= 1 ? substr(f[1], 1, 1) : " "
  for (i = 2; i <= 4; i++) if (i > n) f[i] = ""  # the piece after the last ';'
  line = (code in word ? word[code] : other) ";" f[2] ";" f[3] ";" f[4] ";" \
         (f[4] != "" ? "a" : "n") ";" date ";"
  for (i = 5; i <= n; i++) line = line f[i] ";"
  print line
}
