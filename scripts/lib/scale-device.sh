# The devices of the scaling and memory figures, sourced once a script has
# set family: scale_family sets code and side (the family's code and the
# grid side of its built-in device) and lut (its LUT size), and
# write_device N FILE writes the built-in device grown to N times its area
# (its side times the root of N, RAM and DSP columns where the built-in
# device has them), so that N side-by-side copies find the room of one.

scale_family() {
  case $family in
    BRK) code=6 side=84 lut=6 ;;
    ZEPLA) code=9 side=64 lut=4 ;;
    TEV) code=10 side=64 lut=4 ;;
    MRL) code=24 side=64 lut=6 ;;
    KESTLIN) code=34 side=72 lut=6 ;;
    RZK) code=41 side=72 lut=6 ;;
    OBRAN) code=42 side=72 lut=6 ;;
    UVO) code=47 side=40 lut=4 ;;
    *) echo "$0: unknown family '$family'" >&2; exit 1 ;;
  esac
}

write_device() {
  local n=$1 file=$2
  awk -v n="$n" -v code="$code" -v side="$side" 'BEGIN {
    g = side * sqrt(n); if (g > int(g)) g = int(g) + 1
    printf "family %d\ngrid %d %d\n", code, g, g
    for (x = 8; x < g - 1; x += 16) printf "ram_column %d\n", x
    for (x = 12; x < g - 1; x += 16) printf "dsp_column %d\n", x
  }' >"$file"
}
