# RFC 8032 Ed25519 in python3 big integers, the test oracle of the context and pre-hash forms:
# sign(seed, message, prefix) gives the public key and the signature; dom(flag, context) the
# prefix of the context (flag 0) and pre-hash (flag 1) forms.
import hashlib
p=2**255-19; L=2**252+27742317777372353535851937790883648493
def inv(x): return pow(x,p-2,p)
d=-121665*inv(121666)%p
def add(P,Q):
  x1,y1,z1,t1=P; x2,y2,z2,t2=Q
  A=(y1-x1)*(y2-x2)%p; B=(y1+x1)*(y2+x2)%p; C=t1*2*d*t2%p; D=z1*2*z2%p
  E=B-A;F=D-C;G=D+C;H=B+A
  return (E*F%p,G*H%p,F*G%p,E*H%p)
def mul(s,P):
  Q=(0,1,1,0)
  while s>0:
    if s&1: Q=add(Q,P)
    P=add(P,P); s>>=1
  return Q
def recover_x(y,sign):
  if y>=p: return None
  x2=(y*y-1)*inv(d*y*y+1)%p
  if x2==0: return None if sign else 0
  x=pow(x2,(p+3)//8,p)
  if (x*x-x2)%p: x=x*pow(2,(p-1)//4,p)%p
  if (x*x-x2)%p: return None
  if (x&1)!=sign: x=p-x
  return x
gy=4*inv(5)%p; gx=recover_x(gy,0)
G=(gx,gy,1,gx*gy%p)
def compress(P):
  zi=inv(P[2]); x=P[0]*zi%p; y=P[1]*zi%p
  return int.to_bytes(y|((x&1)<<255),32,'little')
def H(m): return hashlib.sha512(m).digest()
def dom(flag,ctx): return b"SigEd25519 no Ed25519 collisions"+bytes([flag,len(ctx)])+ctx
def sign(seed,msg,dm):
  h=H(seed); a=int.from_bytes(h[:32],'little'); a&=(1<<254)-8; a|=1<<254
  A=compress(mul(a,G))
  r=int.from_bytes(H(dm+h[32:]+msg),'little')%L
  R=compress(mul(r,G))
  k=int.from_bytes(H(dm+R+A+msg),'little')%L
  return A, R+int.to_bytes((r+k*a)%L,32,'little')
