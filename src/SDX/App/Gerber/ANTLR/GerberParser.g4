// The commands of Gerber (RS-274X) artwork with X2 attributes. The grammar
// recognises much more than the processing executes (macros, regions, step
// and repeat, blocks, attributes): those are parsed so that today's files are
// read, and skipped by the processing with a warning. Rule and alternative
// order is part of the generated tables and of the context classes the
// processing dispatches on.
parser grammar GerberParser;

options { tokenVocab = GerberLexer; }

gerb : com* M02 EOF ;

com
    : G04                                           # ComG04
    | MO                                            # ComMO
    | FS                                            # ComFS
    | ad                                            # ComAD
    | am                                            # ComAM
    | dnn                                           # ComDNN
    | d01                                           # ComD01
    | d02                                           # ComD02
    | d03                                           # ComD03
    | G01                                           # ComG01
    | G02                                           # ComG02
    | G03                                           # ComG03
    | G75                                           # ComG75
    | LP                                            # ComLP
    | LM                                            # ComLM
    | lr                                            # ComLR
    | ls                                            # ComLS
    | G36 (region_code | region_aside)* contour+ G37 # ComREGION
    | AB DCODE ASTERISK END com* AB ASTERISK END    # ComAB
    | sr_open                                       # ComSR
    | tf                                            # ComTF
    | ta                                            # ComTA
    | to                                            # ComTO
    | td                                            # ComTD
    | G74                                           # ComG74
    | coordinates                                   # ComCoordinates
    | DEPRECATED                                    # ComDeprecated
    | UNKNOWN_EXTENDED                              # ComUnknown
    | sr_close                                      # ComSRClose
    | G70                                           # ComG70
    | G71                                           # ComG71
    | G90                                           # ComG90
    | G91                                           # ComG91
    ;

ad
    : AD DCODE AD_C SEP DECIMAL (X DECIMAL (X DECIMAL)?)? ASTERISK END                                  # AdC
    | AD DCODE AD_R SEP DECIMAL X DECIMAL (X DECIMAL (X DECIMAL)?)? ASTERISK END                        # AdR
    | AD DCODE AD_O SEP DECIMAL X DECIMAL (X DECIMAL (X DECIMAL)?)? ASTERISK END                        # AdO
    | AD DCODE AD_P SEP DECIMAL X DECIMAL (X DECIMAL (X DECIMAL (X DECIMAL)?)?)? ASTERISK END           # AdP
    | AD DCODE NAME (SEP DECIMAL (X DECIMAL)*)? ASTERISK END                        # AdNamed
    ;

am : AM NAME ASTERISK macro_line+ END ;

macro_line
    : MACRO_VARIABLE ASSIGN expr ASTERISK                                           # Vardef
    | PRIMID0 STRING ASTERISK                                                       # Prim0
    | PRIMID1 SEP expr SEP expr SEP expr SEP expr (SEP expr)? ASTERISK              # Prim1
    | PRIMID20 SEP expr SEP expr SEP expr SEP expr SEP expr SEP expr SEP expr ASTERISK  # Prim20
    | PRIMID21 SEP expr SEP expr SEP expr SEP expr SEP expr SEP expr ASTERISK       # Prim21
    | PRIMID4 SEP expr SEP expr SEP expr SEP expr (SEP expr SEP expr)+ SEP expr ASTERISK  # Prim4
    | PRIMID5 SEP expr SEP expr SEP expr SEP expr SEP expr SEP expr ASTERISK        # Prim5
    | PRIMID7 SEP expr SEP expr SEP expr SEP expr SEP expr SEP expr ASTERISK        # Prim7
    ;

// Multiplication and division bind tighter than addition and subtraction;
// both are left-associative; a unary sign applies to everything after it
// (-a+b is -(a+b)).
expr
    : PARENL expr PARENR        # ExprPass
    | expr (MUL | DIV) expr     # ExprBin
    | expr (ADD | SUB) expr     # ExprBin
    | (ADD | SUB) expr          # ExprUn
    | MACRO_VARIABLE            # ExprVar
    | DECIMAL                   # ExprLit
    ;

// G54 is the deprecated prefix of older files.
dnn : G54? DCODE ASTERISK ;

// An omitted I or J is 0. The interpolation code may come first in the same
// block (deprecated, common); so may a quadrant code, and the arc's offsets
// may come before its end point (older gEDA: G75G03I150J0X3550Y1701D01*).
// Some tools write Y before X.
d01
    : interpolation?
      ( (X INTEGER)? (Y INTEGER)? (I INTEGER)? (J INTEGER)?
      | Y INTEGER X INTEGER (I INTEGER)? (J INTEGER)?
      | offsets_first
      ) D01
    ;
d02 : interpolation? ( (X INTEGER)? (Y INTEGER)? | Y INTEGER X INTEGER ) D02 ;
d03 : interpolation? ( (X INTEGER)? (Y INTEGER)? | Y INTEGER X INTEGER ) D03 ;
// Coordinate data without an operation code, as the format's earlier
// revisions allow: the last D01, D02 or D03 again. At least one coordinate.
coordinates
    : interpolation?
      ( X INTEGER (Y INTEGER)? (I INTEGER)? (J INTEGER)?
      | Y INTEGER (X INTEGER)? (I INTEGER)? (J INTEGER)?
      | I INTEGER (J INTEGER)?
      | J INTEGER
      | offsets_first
      ) ASTERISK
    ;
// I and J before X and Y: at least one of each pair.
offsets_first : (I INTEGER (J INTEGER)? | J INTEGER) (X INTEGER (Y INTEGER)? | Y INTEGER) ;

lr : LR DECIMAL ASTERISK END ;
ls : LS DECIMAL ASTERISK END ;

// No other rule refers to it: com spells the region out itself.
region_statement : G36 (region_code | region_aside)* contour+ G37 ;
contour : d02 (d01 | coordinates | region_code | region_aside)* ;
// The codes a region may set before and between its operations.
region_code : G01 | G02 | G03 | G74 | G75 ;
// Comments and attributes between a region's blocks: part of the region,
// which is skipped whole.
region_aside : G04 | tf | ta | to | td ;

// A step and repeat opens and closes with commands of their own rather than
// as one command around its contents: the earlier revisions leave a block
// open to the end of the file (an open 1x1 repeat is their default state),
// and a new block closes the one before. The steps (I, J) may be left out
// where there is nothing to step (%SRX1Y1*%).
sr_open  : SR X DECIMAL Y DECIMAL (I DECIMAL)? (J DECIMAL)? ASTERISK END ;
sr_close : SR ASTERISK END ;

tf : TF file_attribute_name (SEP FIELD)* ASTERISK END ;
ta : TA aperture_attribute_name (SEP FIELD)* ASTERISK END ;
to : TO object_attribute_name (SEP FIELD)* ASTERISK END ;
td : TD any_attribute_name? ASTERISK END ;

file_attribute_name     : FILE_ATTRIBUTE_BUILTIN | USER_NAME ;
aperture_attribute_name : APERTURE_ATTRIBUTE_BUILTIN | USER_NAME ;
object_attribute_name   : OBJECT_ATTRIBUTE_BUILTIN | USER_NAME ;
any_attribute_name
    : FILE_ATTRIBUTE_BUILTIN | APERTURE_ATTRIBUTE_BUILTIN | OBJECT_ATTRIBUTE_BUILTIN | USER_NAME ;

// The G codes written in an operation's block, before its coordinates.
interpolation : (G01_PREFIX | G02_PREFIX | G03_PREFIX | G74_PREFIX | G75_PREFIX)+ ;
