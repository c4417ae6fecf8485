// Tokens of a Vyn command template: literal SCPI text outside braces,
// expressions inside them. Token types are numbered in rule order and are
// part of the compiled parser's tables: append new rules, never reorder.
lexer grammar S1Lexer;

DIRECTIVE  : '@' ;
TEXT       : OUTER_ANY_CHAR+ ;
BEGIN_EVAL : '{' -> pushMode(MODE_EVAL_BLOCK) ;

mode MODE_EVAL_BLOCK;

// A nested '{' keeps the braces balanced for the lexer; the parser rejects it.
BEGIN_EVAL_2 : '{' -> pushMode(MODE_EVAL_BLOCK) ;
END_EVAL     : '}' -> popMode ;
// A lone backslash also counts as an ordinary character, so a backslash
// right before the closing quote still ends the string there.
STRING
    : '"' ( ~["] | '\\' . )* '"'
    | '\'' ( ~['] | '\\' . )* '\''
    ;

KW_HZ  : [Hh] [Zz] ;
KW_KHZ : [Kk] [Hh] [Zz] ;
KW_MHZ : [Mm] [Hh] [Zz] ;
KW_GHZ : [Gg] [Hh] [Zz] ;

FLOAT : DIGIT* '.' DIGIT+ ;
INT   : [1-9] DIGIT* | '0' ;
HEX   : '0' [Xx] HEX_DIGIT* ;
OCT   : '0' DIGIT* ;

OPEN_PAREN  : '(' ;
CLOSE_PAREN : ')' ;
COMMA       : ',' ;

IDIV   : '//' ;
DIV    : '/' ;
MUL    : '*' ;
ADD    : '+' ;
SUB    : '-' ;
NEQ    : '!=' ;
ASSIGN : ':=' ;
EQ     : '=' ;
GT     : '>' ;
GTE    : '>=' ;
LT     : '<' ;
LTE    : '<=' ;
NOT    : '!' | 'not' | 'NOT' ;
AND    : '&&' | 'AND' | 'and' ;
OR     : '||' | 'OR' | 'or' ;
XOR    : 'XOR' | 'xor' ;
BAND   : '&' ;
BOR    : '|' ;
BXOR   : '^' ;

ID : ID_START ID_CHAR* ;
WS : [ \t\r\n]+ -> skip ;

fragment ID_START  : [A-Za-z_] ;
fragment ID_CHAR   : [0-9A-Za-z_] ;
fragment DIGIT     : [0-9] ;
fragment HEX_DIGIT : [0-9A-Fa-f] ;
// Printable ASCII except '@', '{', '}' and DEL; anything after a backslash.
fragment OUTER_ANY_CHAR
    : [\u0020-\u003F\u0041-\u007A|~]
    | '\\' .
    ;
