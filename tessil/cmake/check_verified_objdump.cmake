# cmake -DOBJDUMP=<objdump> "-DOBJECTS=<a.o;b.o;...>" -P check_verified_objdump.cmake
# The audit of the fixed-size curve routines' object code (another set of kernels gives its own
# lists: "-DSTRAIGHT_LINE=<names>" "-DBOTH_FORMS=<names>" "-DSINGLE_FORM=<names>" and
# "-DPORTABLE_REGEX=<the names of its portable forms>"):
# - a portable form (a function whose name ends in _alt) and a routine that exists in one form
#   only (the list below) use no BMI2, ADX or BMI1 instruction;
# - a straight-line routine (the list below) contains no conditional jump at all.
# Every routine on the list must be found, so that a renamed routine cannot slip out of the audit.
set(straight_line
  # Arithmetic modulo p_25519: every step but the count loop of nsqr.
  bignum_neg_p25519
  weakmul_p25519 weakmul_p25519_alt weaksqr_p25519 weaksqr_p25519_alt
  weakadd_p25519 weakadd_p25519_alt weakdbl_p25519 weakdbl_p25519_alt
  weaksub_p25519 weaksub_p25519_alt scaleadd_p25519 scaleadd_p25519_alt
  widemul_p25519 widemul_p25519_alt wideadd_p25519 wideadd_p25519_alt
  widesub_p25519 widesub_p25519_alt select_4 select_4_alt
  mul_p25519 mul_p25519_inline mul_p25519_alt
  # Arithmetic modulo the Ed25519 group order (the product's fixed-length reduction), encoding.
  bignum_madd_n25519 bignum_madd_n25519_alt edwards25519_encode
  # Arithmetic modulo p_384 and the P-384 doubling.
  bignum_add_p384 bignum_sub_p384 bignum_neg_p384 bignum_nonzero_6
  bignum_fromlebytes_6 bignum_tolebytes_6 bignum_littleendian_6
  bignum_montmul_p384 bignum_montmul_p384_alt bignum_montsqr_p384 bignum_montsqr_p384_alt
  bignum_amontsqr_p384 bignum_amontsqr_p384_alt bignum_tomont_p384 bignum_tomont_p384_alt
  bignum_deamont_p384 bignum_deamont_p384_alt p384_montjdouble p384_montjdouble_alt
  p384_montjadd p384_montjadd_alt
  # Arithmetic modulo p_521.
  bignum_add_p521 bignum_sub_p521 bignum_neg_p521 bignum_fromlebytes_p521 bignum_tolebytes_p521
  bignum_mul_p521 bignum_mul_p521_alt bignum_sqr_p521 bignum_sqr_p521_alt
  # The P-521 doubling and the addition of the scalar multiplications.
  p521_jdouble p521_jdouble_alt p521_jadd p521_jadd_alt
  # The P-256 point operations and field steps (as compiled for the tests; in line in the
  # scalar multiplications).
  p256_montjadd p256_montjadd_alt p256_montjdouble p256_montjdouble_alt
  montmul_p256 montmul_p256_alt montsqr_p256 montsqr_p256_alt
  bignum_amontsqr_p256 bignum_amontsqr_p256_alt
  # The Edwards25519 point formulas (as compiled for the tests; the same code is in line in the
  # scalar multiplications).
  edwards25519_pdouble edwards25519_pdouble_alt edwards25519_epdouble edwards25519_epdouble_alt
  edwards25519_epadd edwards25519_epadd_alt edwards25519_pepadd edwards25519_pepadd_alt
)
# Routines that must exist in both forms (found, and the portable one free of MULX-only code).
set(both_forms curve25519_x25519_byte curve25519_x25519_byte_alt inv_p25519 inv_p25519_alt
  edwards25519_decode edwards25519_decode_alt
  edwards25519_scalarmulbase edwards25519_scalarmulbase_alt
  edwards25519_scalarmuldouble edwards25519_scalarmuldouble_alt
  p384_montjscalarmul p384_montjscalarmul_alt p256_montjscalarmul p256_montjscalarmul_alt
  bignum_mul_p521 bignum_mul_p521_alt bignum_sqr_p521 bignum_sqr_p521_alt
  p521_jscalarmul p521_jscalarmul_alt)
set(single_form
  bignum_neg_p25519 bignum_montinv_p256 bignum_montinv_p384 bignum_inv_p521
  bignum_mod_n25519 edwards25519_encode
  bignum_add_p384 bignum_sub_p384 bignum_neg_p384 bignum_nonzero_6
  bignum_fromlebytes_6 bignum_tolebytes_6 bignum_littleendian_6
  bignum_add_p521 bignum_sub_p521 bignum_neg_p521 bignum_fromlebytes_p521 bignum_tolebytes_p521
)
if(DEFINED STRAIGHT_LINE)
  set(straight_line ${STRAIGHT_LINE})
  set(both_forms ${BOTH_FORMS})
  set(single_form ${SINGLE_FORM})
endif()
if(NOT DEFINED PORTABLE_REGEX)
  set(PORTABLE_REGEX "_alt$")
endif()
set(mulx_only_mnemonics "mulx|adcx|adox|shlx|shrx|sarx|rorx|andn|bzhi|pdep|pext")

if(NOT OBJECTS)
  message(FATAL_ERROR "no objects of the curve routines given")
endif()
set(out "")
foreach(obj IN LISTS OBJECTS)
  execute_process(COMMAND "${OBJDUMP}" -d -C --no-show-raw-insn "${obj}"
    OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${obj}")
  endif()
  string(APPEND out "${text}")
endforeach()

# List separators and brackets (which stop CMake from splitting a list) out of the text.
string(REPLACE ";" "," out "${out}")
string(REPLACE "[" "(" out "${out}")
string(REPLACE "]" ")" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(current "")
set(bad "")
set(found "")
set(alt_count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
    set(current "${CMAKE_MATCH_1}")
    # The bare name: drop the parameter list and the namespaces.
    string(REGEX REPLACE "\\(.*$" "" current "${current}")
    string(REGEX REPLACE "^.*::" "" current "${current}")
    list(APPEND found "${current}")
    if(current MATCHES "${PORTABLE_REGEX}")
      math(EXPR alt_count "${alt_count} + 1")
    endif()
    continue()
  endif()
  if(current STREQUAL "" OR NOT line MATCHES "^ +[0-9a-f]+:[ \t]+([a-z0-9]+)")
    continue()
  endif()
  set(mnemonic "${CMAKE_MATCH_1}")
  list(FIND single_form "${current}" single)
  if((current MATCHES "${PORTABLE_REGEX}" OR NOT single EQUAL -1) AND mnemonic MATCHES "^(${mulx_only_mnemonics})")
    string(APPEND bad "  ${current}: ${mnemonic} in a portable form\n")
  endif()
  list(FIND straight_line "${current}" idx)
  if(NOT idx EQUAL -1 AND mnemonic MATCHES "^(j[a-z]+|loop[a-z]*)$" AND NOT mnemonic STREQUAL "jmp")
    string(APPEND bad "  ${current}: conditional jump ${mnemonic} in a straight-line routine\n")
  endif()
endforeach()
foreach(name IN LISTS straight_line single_form both_forms)
  list(FIND found "${name}" idx)
  if(idx EQUAL -1)
    string(APPEND bad "  ${name}: not found in the objects\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "the curve routines' object code breaks the audit:\n${bad}")
endif()
list(LENGTH straight_line n)
message(STATUS "${alt_count} portable forms without MULX-only instructions, ${n} straight-line routines")
