# Sourced: prepares a program folder for trying or measuring Tavrin: empty data files, an
# administrator and a user, and the first-run setup marked as done.
# seed_program_folder FOLDER TAVRINCTL
seed_program_folder() {
  local folder=$1 tavrinctl=$2
  mkdir -p "$folder"
  "$tavrinctl" --program-folder "$folder" init >/dev/null
  echo tavrin | "$tavrinctl" --program-folder "$folder" users add admin --level Admin >/dev/null
  echo pupil | "$tavrinctl" --program-folder "$folder" users add pupil --level User >/dev/null
  "$tavrinctl" --program-folder "$folder" limits set 2 120 120 120 120 120 120 120
  # No end of the permitted hours: the tests' sessions get no end-of-day warnings, whatever the
  # time of day they run at (the all-day schedule ends at 11:59 PM, warned from 23:44 on).
  "$tavrinctl" --program-folder "$folder" schedule set 2 "" "" "" "" "" "" "" "" "" "" "" "" "" ""
  # so.dll: FirstRunDone (bytes 2-3) true, everything else false.
  { printf '\x00\x00\xff\xff'; head -c 1496 /dev/zero; } >"$folder/so.dll"
}
