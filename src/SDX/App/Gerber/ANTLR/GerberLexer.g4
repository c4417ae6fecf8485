// Tokens of Gerber (RS-274X) artwork with X2 attributes. Token types are
// numbered in the order of first definition and are part of the generated
// parser's tables: append new rules, never reorder them. Rules that take
// another rule's type (-> type(...)) define no type of their own.
//
// When two rules match the same longest input, the earlier one wins: 'D01*'
// is a D01, never a DCODE; after '%' the longest command prefix wins and a
// bare '%' is END.
lexer grammar GerberLexer;

MO  : '%MO' ('MM' | 'IN') '*%' ;
// The coordinate format, read by the processing: %FSLAX26Y26*% and the
// earlier revisions' forms (%FSTAX24Y24*%, %FSAX24Y24*%, %FSLAN2X34Y34*%).
FS  : '%FS' ~[%*]* '*%' ;
AD  : '%AD' -> pushMode(MODE_AD) ;
AM  : '%AM' -> pushMode(MODE_AM) ;
D01 : 'D01*' ;
D02 : 'D02*' ;
D03 : 'D03*' ;
// The closing '*' is a separate ASTERISK.
DCODE : 'D' '0'* POSITIVE_DIGIT DIGIT* ;
G01 : 'G01*' ;
G02 : 'G02*' ;
G03 : 'G03*' ;
// The comment text is part of the token; it may span lines and hold any
// byte but '*' (tools write "50% of area" and their own code page).
G04 : 'G04' ANY* '*' ;
G75 : 'G75*' ;
G36 : 'G36*' ;
G37 : 'G37*' ;
LP  : '%LP' ('C' | 'D') '*%' ;
LM  : '%LM' ('N' | 'XY' | 'X' | 'Y') '*%' ;
LR  : '%LR' -> pushMode(COMMAND) ;
LS  : '%LS' -> pushMode(COMMAND) ;
AB  : '%AB' ;
SR  : '%SR' -> pushMode(COORD) ;
TF  : '%TF' -> pushMode(TX) ;
TA  : '%TA' -> pushMode(TX) ;
TO  : '%TO' -> pushMode(TX) ;
TD  : '%TD' -> pushMode(TX) ;
M02 : 'M02*' ;
X   : 'X' ;
Y   : 'Y' ;
I   : 'I' ;
J   : 'J' ;
INTEGER  : SIGN? DIGIT+ ;
ASTERISK : '*' ;
END      : '%' ;
NEWLINE  : [\r\n]+ -> skip ;

// The value of LR and LS.
mode COMMAND;
COM_ASTERISK   : '*' -> type(ASTERISK), popMode ;
SEP            : ',' ;
MACRO_VARIABLE : '$' DIGIT* POSITIVE_DIGIT DIGIT* ;
DECIMAL        : SIGN? DIGIT+ ('.' DIGIT+)? | '.' DIGIT+ ;
COM_NEWLINE    : [\r\n]+ -> skip ;

// The comment of macro primitive 0.
mode MODE_STRING;
STRING         : ~[\r\n%*]+ -> popMode ;
STRING_NEWLINE : [\r\n]+ -> skip ;

// After '%AD'.
mode MODE_AD;
AD_APERTURE_IDENTIFIER : 'D' '0'* POSITIVE_DIGIT DIGIT* -> type(DCODE), mode(MODE_AD1) ;
AD_NEWLINE             : [\r\n]+ -> skip ;

// The aperture's template; a single C, R, O or P is taken by the standard
// templates, anything longer is a macro name.
mode MODE_AD1;
AD_C        : 'C' -> mode(COORD) ;
AD_R        : 'R' -> mode(COORD) ;
AD_O        : 'O' -> mode(COORD) ;
AD_P        : 'P' -> mode(COORD) ;
NAME        : NAME_FRAG -> mode(COORD) ;
AD1_NEWLINE : [\r\n]+ -> skip ;

// Parameters of AD and SR.
mode COORD;
CO_X        : 'X' -> type(X) ;
CO_Y        : 'Y' -> type(Y) ;
CO_I        : 'I' -> type(I) ;
CO_J        : 'J' -> type(J) ;
CO_ASTERISK : '*' -> type(ASTERISK) ;
CO_DECIMAL  : (SIGN? DIGIT+ ('.' DIGIT+)? | '.' DIGIT+) -> type(DECIMAL) ;
CO_END      : '%' -> type(END), popMode ;
CO_SEP      : ',' -> type(SEP) ;
CO_NEWLINE  : [\r\n]+ -> skip ;

// The macro's name.
mode MODE_AM;
AM_NAME     : ALPHA_CHAR ALPHA_NUM_CHAR* -> type(NAME) ;
AM_ASTERISK : '*' -> type(ASTERISK), mode(MACRO_BODY_START) ;
AM_NEWLINE  : [\r\n]+ -> skip ;

// The start of each macro statement.
mode MACRO_BODY_START;
PRIMID0  : '0' -> mode(MACRO_BODY), pushMode(MODE_STRING) ;
PRIMID1  : '1' -> mode(MACRO_BODY) ;
PRIMID20 : '20' -> mode(MACRO_BODY) ;
PRIMID21 : '21' -> mode(MACRO_BODY) ;
PRIMID4  : '4' -> mode(MACRO_BODY) ;
PRIMID5  : '5' -> mode(MACRO_BODY) ;
PRIMID7  : '7' -> mode(MACRO_BODY) ;
MACDEF_MACRO_VARIABLE : '$' DIGIT* POSITIVE_DIGIT DIGIT* -> type(MACRO_VARIABLE), mode(MACRO_BODY) ;
MAC_END          : '%' -> type(END), popMode ;
MACSTART_NEWLINE : [\r\n]+ -> skip ;

mode MACRO_BODY;
MAC_ASTERISK         : '*' -> type(ASTERISK), mode(MACRO_BODY_START) ;
ASSIGN               : '=' ;
MAC_UNSIGNED_DECIMAL : (DIGIT+ ('.' DIGIT+)? | '.' DIGIT+) -> type(DECIMAL) ;
MAC_SEP              : ',' -> type(SEP) ;
MAC_MACRO_VARIABLE   : '$' DIGIT* POSITIVE_DIGIT DIGIT* -> type(MACRO_VARIABLE) ;
ADD    : '+' ;
SUB    : '-' ;
MUL    : [xX] ;
DIV    : '/' ;
PARENL : '(' ;
PARENR : ')' ;
MAC_NEWLINE : [\r\n]+ -> skip ;

// The attribute's name.
mode TX;
FILE_ATTRIBUTE_BUILTIN
    : '.Part' | '.FileFunction' | '.FilePolarity' | '.SameCoordinates' | '.CreationDate'
    | '.GenerationSoftware' | '.ProjectId' | '.MD5'
    ;
APERTURE_ATTRIBUTE_BUILTIN : '.AperFunction' | '.DrillTolerance' | '.FlashText' ;
OBJECT_ATTRIBUTE_BUILTIN
    : '.N' | '.P' | '.CRot' | '.CMfr' | '.CMPN' | '.CVal' | '.CMnt' | '.CFtp' | '.CPgN' | '.CPgD'
    | '.CHgt' | '.CLbN' | '.CLbD' | '.CSup' | '.C'
    ;
USER_NAME   : [$A-Z_a-z] [.0-9A-Z_a-z]* ;
TX_SEP      : ',' -> type(SEP), mode(FIELDS) ;
TX_ASTERISK : '*' -> type(ASTERISK), popMode ;
TX_NEWLINE  : [\r\n]+ -> skip ;

// The attribute's values.
mode FIELDS;
FIELD_SEP      : ',' -> type(SEP) ;
FIELD          : ~[\r\n%*,]+ ;
FIELD_ASTERISK : '*' -> type(ASTERISK), popMode ;
FIELD_NEWLINE  : [\r\n]+ -> skip ;

// Commands added after the first vocabulary: the default mode is reopened
// here so that the earlier token types keep their numbers.
mode DEFAULT_MODE;
// An interpolation code in the same block as the coordinates it applies to
// (G01X100Y200D01*): deprecated, still written by common CAD tools.
G01_PREFIX : 'G01' ;
G02_PREFIX : 'G02' ;
G03_PREFIX : 'G03' ;
// Single-quadrant arcs.
G74 : 'G74*' ;
// Deprecated prefix of an aperture selection (G54D10*).
G54 : 'G54' ;
// Commands of the format's earlier revisions that this reader does not
// apply, each a whole token so that it is reported by name: image polarity,
// name, offset, scale factor, mirror, axis select, rotation, layer name.
// Also the knockout, input code and offset, image justify, image offset
// and rotation commands of old photoplotters (KO, IC, IJ, IO, RO).
DEPRECATED
    : '%' ('IP' | 'IN' | 'OF' | 'SF' | 'MI' | 'AS' | 'IR' | 'LN' | 'KO' | 'IC' | 'IJ' | 'IO' | 'RO') ~[%*]* '*%' ;
// A quadrant code in the block of an operation (G75G03X..D01*, older gEDA).
G74_PREFIX : 'G74' ;
G75_PREFIX : 'G75' ;
// Any other extended command, '%' and two capitals up to the next '%':
// skipped whole, so that nothing inside it is read as coordinates. The
// commands whose token is only their '%' and code (AD, AM, AB, LR, LS, SR,
// TF, TA, TO, TD) are left out: this longer match would take them. The
// commands that are one token to their '*%' (MO, FS, LP, LM, the deprecated
// ones) match as long and win as earlier rules; malformed, they come here.
UNKNOWN_EXTENDED
    : '%' ( [B-KMNOPQRU-Z] [A-Z] | 'A' [ACE-LN-Z] | 'L' [A-QT-Z] | 'S' [A-QS-Z] | 'T' [BCEG-NP-Z] ) ~[%]* '%' ;
// A block number of the earlier revisions (N12X100Y200D01*): ignored.
BLOCK_NUMBER : 'N' DIGIT+ -> skip ;
// The earlier revisions' units: inches (G70) and millimetres (G71), read
// as %MOIN*% and %MOMM*%.
G70 : 'G70*' ;
G71 : 'G71*' ;
// Absolute (G90, what is assumed anyway) and incremental (G91) coordinates
// of the earlier revisions.
G90 : 'G90*' ;
G91 : 'G91*' ;
// Older CAM tools leave out the zero of the operation and interpolation
// codes (X0Y0D2*, D1*, G1*, G1X100D1*), or write more of them (D001*): the
// same tokens as the codes written in full. D01* itself matches D01 above
// as long and takes its place as the earlier rule.
D1 : 'D' '0'* '1*' -> type(D01) ;
D2 : 'D' '0'* '2*' -> type(D02) ;
D3 : 'D' '0'* '3*' -> type(D03) ;
G1 : 'G' '1*' -> type(G01) ;
G2 : 'G' '2*' -> type(G02) ;
G3 : 'G' '3*' -> type(G03) ;
G1_PREFIX : 'G' '1' -> type(G01_PREFIX) ;
G2_PREFIX : 'G' '2' -> type(G02_PREFIX) ;
G3_PREFIX : 'G' '3' -> type(G03_PREFIX) ;
// The end code as older tools write it: without its zero or with more
// of them (M2*, M002*), and the program stop M00* (M0*), which ends the
// file for other readers too. M02* itself matches M02 above.
M2 : 'M' '0'* '2*' -> type(M02) ;
M0 : 'M' '0'+ '*' -> type(M02) ;
// Linear interpolation of the earlier revisions with a scale (G10, G11,
// G12): drawn as G01, as other readers draw it.
G10 : 'G1' [012] '*' -> type(G01) ;
G10_PREFIX : 'G1' [012] -> type(G01_PREFIX) ;

// A G04 comment may span lines.
fragment ANY            : ~[*] ;
fragment NAME_FRAG      : ALPHA_CHAR ALPHA_NUM_CHAR* ;
// Names as the format allows them: [._a-zA-Z$][._a-zA-Z0-9]*.
fragment ALPHA_CHAR     : [._$A-Za-z] ;
fragment ALPHA_NUM_CHAR : [._0-9A-Za-z] ;
fragment DIGIT          : [0-9] ;
fragment POSITIVE_DIGIT : [1-9] ;
fragment SIGN           : [+-] ;

// A stray NUL (a tool's padding, a copy damaged in transfer) is read past
// wherever a token may start, as a line break is: in every mode but those
// whose text takes any byte (a macro comment, an attribute value), where it
// is text.
NUL : '\u0000'+ -> skip ;
mode COMMAND;
COM_NUL : '\u0000'+ -> skip ;
mode MODE_AD;
AD_NUL : '\u0000'+ -> skip ;
mode MODE_AD1;
AD1_NUL : '\u0000'+ -> skip ;
mode COORD;
CO_NUL : '\u0000'+ -> skip ;
mode MODE_AM;
AM_NUL : '\u0000'+ -> skip ;
mode MACRO_BODY_START;
MACSTART_NUL : '\u0000'+ -> skip ;
mode MACRO_BODY;
MAC_NUL : '\u0000'+ -> skip ;
mode TX;
TX_NUL : '\u0000'+ -> skip ;
