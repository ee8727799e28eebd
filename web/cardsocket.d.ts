// Type declarations of cardsocket.js, the client of the cardsocket card
// reader service. cardsocket.global.js defines the same class as the global
// `CardSocket` (see cardsocket.global.d.ts).
//
// Every request key may be given as a number or as text: the service reads
// 11 and "11" alike. Byte strings (APDUs, keys, block data) are hex text,
// two characters per byte, e.g. "0084000008".

export declare const DEFAULT_URL: "ws://127.0.0.1:17797";

/** A request key value: numbers and their decimal text are equivalent. */
export type Value = string | number;

/** Every reply has these members. */
export interface Reply {
    /** The action that was requested. */
    functionName: string;
    /** 0 on success (replies that are not 0 reject instead). */
    success: number;
    /** The action's fixed message (Chinese), e.g. "获取版本信息成功". */
    msg: string;
    /** The request's tag, set by the library. */
    _tflag: string;
    /** The result text, mostly upper-case hex; absent when empty. */
    data?: string;
    Base64?: string;
}

/** Reply of readIDCard and readIDCardEX. Fields not on the card are "". */
export interface IdCardReply extends Reply {
    /** Name (the Chinese name on a foreign permanent-residence card). */
    name: string;
    /** English name (foreign permanent-residence card only). */
    ENfullname: string;
    /** "男", "女" or "其他". */
    sex: string;
    /** Nation, e.g. "汉" (ordinary card only). */
    people: string;
    /** Birth date, YYYYMMDD. */
    birthday: string;
    /** Validity start, YYYYMMDD. */
    signdate: string;
    /** Validity end, YYYYMMDD or a word such as "长期". */
    validterm: string;
    /** ID number (permanent-residence number on a foreign card). */
    number: string;
    /** Issuing authority (authority code on a foreign card). */
    organs: string;
    /** "I" foreign permanent-residence card, "J" residence permit, else ordinary card. */
    certType: string;
    /** Card version (foreign card only). */
    certVersion: string;
    /** Pass number (residence permit only). */
    passNu: string;
    /** Issue count (residence permit only). */
    signCount: string;
    /** The photo as Base64 JPEG, "" when it could not be decoded; see photoUrl(). */
    photoBase64: string;
    /** readIDCardEX only, when the card holds fingerprints: 2048 hex characters. */
    figData?: string;
}

/** Reply of readSci (social-security card). Holder fields a card without authentication does not give are "". */
export interface SciReply extends Reply {
    name: string;
    /** "男", "女" or "其他". */
    sex: string;
    nation: string;
    /** 8 characters, YYYYMMDD. */
    birthday: string;
    /** Issue date, 8 characters. */
    signdate: string;
    /** Expiry date, 8 characters. */
    validterm: string;
    /** Card number, 9 characters. */
    cardnumber: string;
    /** Social security (ID) number, 18 characters. */
    idnumber: string;
    /** Region code, 6 characters. */
    city: string;
    /** Specification version, e.g. "3.00" (the key is spelled so by the service). */
    cardveVrsion: string;
}

/** A reply whose `data` is present (it may still be absent when the reader returned nothing). */
export interface DataReply extends Reply {
    data?: string;
}

export interface CardSocketOptions {
    /** Milliseconds a request may take once sent (default 20000). */
    timeout?: number;
    /** scardRead may take its outTime seconds plus the larger of timeout and this (default 5000 ms). */
    swipeGrace?: number;
    /** Re-open a connection that dropped, with growing delays (default false). */
    reconnect?: boolean;
    /** First reconnection delay in ms (default 500); doubles each attempt. */
    reconnectDelay?: number;
    /** Longest reconnection delay in ms (default 10000). */
    reconnectMaxDelay?: number;
    /** WebSocket constructor, for Node (e.g. the `ws` package); browsers use their own. */
    WebSocket?: new (url: string) => unknown;
}

export interface RequestOptions {
    /** Time limit for this request in ms, overriding the default. */
    timeout?: number;
}

export type ErrorCode =
    | "NOT_CONNECTED"
    | "CONNECTION_LOST"
    | "CLOSED"
    | "TIMEOUT"
    | "UNKNOWN_ACTION"
    | "BAD_PARAMS"
    | "CONNECT_FAILED";

export declare const ErrorCodes: { readonly [K in ErrorCode]: K };

/**
 * Why a request failed. When the service answered with a failure, `code` is
 * its `success` value (e.g. -1 "端口未打开" = reader not opened, -23 no identity
 * card found), `message` its `msg` and `reply` the whole reply. When the
 * library gave up, `code` is one of ErrorCodes.
 */
export declare class CardSocketError extends Error {
    readonly code: number | ErrorCode;
    readonly act?: string;
    readonly reply?: Reply | Record<string, unknown>;
}

export interface ActionInfo {
    /** The action's name on the wire (`_act`). */
    readonly act: string;
    /** The CardSocket method that sends it. */
    readonly method: string;
    /** Request keys it reads; a trailing "?" marks one that may be left out. */
    readonly keys: readonly string[];
    /** "reader", "cpu", "typeA", "m1", "iso15693", "sle44", "magstripe", "bank", "social" or "idcard". */
    readonly family: string;
}

/** All 47 actions, in the service's order. */
export declare const ACTIONS: readonly ActionInfo[];

/** A data: URL of the ID-card photo for an <img>, "" when there is none. */
export declare function photoUrl(replyOrBase64: IdCardReply | string | null | undefined): string;

/** The request text sent for an action (apostrophes escaped as \u0027). */
export declare function encodeRequest(act: string, tflag: string, params?: Record<string, Value>): string;

export interface EventDetails {
    open: { url: string };
    close: { code: number; reason: string; wasOpen: boolean };
    error: { url: string };
    reconnecting: { attempt: number; delay: number };
    /** A request was sent. */
    request: { act: string; tflag: string; text: string };
    /** A text arrived; `reply` is null when it was not a JSON object. */
    reply: { text: string; reply: Record<string, unknown> | null };
}

/** Slot of a contact card: 1 user card, "11".."14" SAM sockets, 33..36 further slots. */
export type Slot = Value;
/** SLE memory card type. */
export type MemoryCardType = "4442" | "4428";

export declare class CardSocket extends EventTarget {
    constructor(url?: string, options?: CardSocketOptions);
    readonly url: string;
    readonly connected: boolean;

    static readonly DEFAULT_URL: typeof DEFAULT_URL;
    static readonly ACTIONS: typeof ACTIONS;
    static readonly ErrorCodes: typeof ErrorCodes;
    static readonly CardSocketError: typeof CardSocketError;
    static photoUrl: typeof photoUrl;
    static encodeRequest: typeof encodeRequest;

    /** Opens the connection (one attempt); rejects with CONNECT_FAILED. */
    connect(): Promise<void>;
    /** Closes the connection, stops reconnecting, rejects pending requests with CLOSED. */
    close(): void;
    /** Subscribes to an event; returns the function that unsubscribes. */
    on<K extends keyof EventDetails>(type: K, listener: (detail: EventDetails[K]) => void): () => void;
    /** Sends any action; resolves with its reply, rejects with CardSocketError. */
    request<R extends Reply = Reply>(act: string, params?: Record<string, Value>, options?: RequestOptions): Promise<R>;

    // ---- reader ----
    /** Action `open`: claims the USB reader. Needed before any card action. */
    openReader(params?: {}, options?: RequestOptions): Promise<Reply>;
    /** Action `close`: releases the reader. */
    closeReader(params?: {}, options?: RequestOptions): Promise<Reply>;
    /** Sounds the reader's beeper. */
    beep(params?: {}, options?: RequestOptions): Promise<Reply>;
    /** The reader's version text in `data`. */
    version(params?: {}, options?: RequestOptions): Promise<DataReply>;

    // ---- contact CPU card ----
    /** Cold reset; `data` = the answer to reset (hex). (The action name is spelled "Clod".) */
    cardClodPowerOn(params: { slotNo: Slot }, options?: RequestOptions): Promise<DataReply>;
    /** Warm reset; `data` = the answer to reset (hex). */
    cardHotPowerOn(params: { slotNo: Slot }, options?: RequestOptions): Promise<DataReply>;
    cardPowerOff(params: { slotNo: Slot }, options?: RequestOptions): Promise<Reply>;
    /** Sends one command APDU (hex); `data` = the response with its status word, e.g. "…9000". */
    cardRun(params: { slotNo: Slot; apdu: string }, options?: RequestOptions): Promise<DataReply>;

    // ---- contactless Type A CPU card ----
    /** Activates a card in the field; `data` = its answer to activation (hex). */
    mcardPowerOn(params?: {}, options?: RequestOptions): Promise<DataReply>;
    /** The service never answers this action: resolves with null at once. */
    mcardPowerOff(params?: {}, options?: RequestOptions): Promise<null>;
    /** Sends one APDU to the activated card; `data` = its response without the status word. */
    mcardRun(params: { apdu: string }, options?: RequestOptions): Promise<DataReply>;
    /** Switches the RF field on. */
    openAnt(params?: {}, options?: RequestOptions): Promise<Reply>;
    /** Switches the RF field off. */
    closeAnt(params?: {}, options?: RequestOptions): Promise<Reply>;

    // ---- Mifare Classic (M1) ----
    /** `data` = the card's UID (hex). */
    cardm1Find(params?: {}, options?: RequestOptions): Promise<DataReply>;
    /** Authenticates the sector of block `addr` (sector = addr / 4) with a 6-byte key (12 hex characters). keyType is exactly "A" or "B". */
    cardm1Auth(params: { addr: Value; key: string; keyType: "A" | "B" }, options?: RequestOptions): Promise<Reply>;
    /** `data` = the 16 bytes of block `addr` (32 hex characters). */
    cardm1Read(params: { addr: Value }, options?: RequestOptions): Promise<DataReply>;
    /** Writes 16 bytes (32 hex characters) to block `addr`. */
    cardm1Write(params: { addr: Value; data: string }, options?: RequestOptions): Promise<Reply>;
    /** Formats block `addr` as a value block holding numInit (0 … 4294967295). */
    cardm1NumInit(params: { addr: Value; numInit: Value }, options?: RequestOptions): Promise<Reply>;
    /** Adds numValue to the value block. */
    cardm1NumAdd(params: { addr: Value; numValue: Value }, options?: RequestOptions): Promise<Reply>;
    /** Subtracts numValue from the value block. */
    cardm1NumDe(params: { addr: Value; numValue: Value }, options?: RequestOptions): Promise<Reply>;
    /** `data` = the value of the value block as decimal text. */
    cardm1NumRead(params: { addr: Value }, options?: RequestOptions): Promise<DataReply>;

    // ---- ISO 15693 tags ----
    /** `data` = the tag's UID (hex). */
    card15693Find(params?: {}, options?: RequestOptions): Promise<DataReply>;
    /** `data` = the 4-byte block `addr` (hex). */
    card15693Read(params: { addr: Value }, options?: RequestOptions): Promise<DataReply>;
    /** Writes 4 bytes (8 hex characters) to block `addr`. */
    card15693Write(params: { addr: Value; data: string }, options?: RequestOptions): Promise<Reply>;
    /** Writes the AFI, given as a decimal number 0 … 255. */
    card15693WriteAFI(params: { afidsiddata: Value }, options?: RequestOptions): Promise<Reply>;
    card15693LockAFI(params?: {}, options?: RequestOptions): Promise<Reply>;
    /** Writes the DSFID, given as a decimal number 0 … 255. */
    card15693WriteDSFID(params: { afidsiddata: Value }, options?: RequestOptions): Promise<Reply>;
    card15693LockDSFID(params?: {}, options?: RequestOptions): Promise<Reply>;
    /** Locks block `addr` for good. */
    card15693Lock(params: { addr: Value }, options?: RequestOptions): Promise<Reply>;
    /** `data` = the tag's system information (hex). */
    card15693Info(params?: {}, options?: RequestOptions): Promise<DataReply>;

    // ---- SLE4442 / SLE4428 memory cards ----
    /** `data` = the answer to reset (hex). */
    card44PowerOn(params: { type: MemoryCardType }, options?: RequestOptions): Promise<DataReply>;
    card44PowerOff(params: { type: MemoryCardType }, options?: RequestOptions): Promise<Reply>;
    /** `data` = `size` bytes from `offset` (hex). 4442: offset + size ≤ 256; 4428: ≤ 1024. */
    card44Read(params: { type: MemoryCardType; offset: Value; size: Value }, options?: RequestOptions): Promise<DataReply>;
    /** Writes `size` bytes of `data` (hex) at `offset`; needs card44AuthPIN first. */
    card44Write(
        params: { type: MemoryCardType; offset: Value; size: Value; data: string },
        options?: RequestOptions,
    ): Promise<Reply>;
    /** Presents the PIN: 6 hex characters for 4442, 4 for 4428. */
    card44AuthPIN(params: { type: MemoryCardType; key: string }, options?: RequestOptions): Promise<Reply>;
    /** Changes the PIN (after card44AuthPIN). */
    card44EditPIN(params: { type: MemoryCardType; key: string }, options?: RequestOptions): Promise<Reply>;
    /** `data` = the remaining PIN attempts as decimal text. */
    card44AuthNum(params: { type: MemoryCardType }, options?: RequestOptions): Promise<DataReply>;
    /** `data` = "00" or "01" per address from offset (01 = write-protected); offset, size ≤ 32. */
    card44ReadePro(params: { type: MemoryCardType; offset: Value; size: Value }, options?: RequestOptions): Promise<DataReply>;
    /** Write-protects `size` bytes at `offset` (offset, size ≤ 32), with `data` (hex) for those bytes. */
    card44WritePro(
        params: { type: MemoryCardType; offset: Value; size: Value; data: string },
        options?: RequestOptions,
    ): Promise<Reply>;

    // ---- magnetic stripe ----
    /**
     * Output settings: outType 0 active / 1 passive; mgNum tracks 1, 2, 3 or 4 (= 2 and 3);
     * outInfo 0 everything / 1 without start and end marks / 2 data only; appendEnter 0 or 1.
     */
    scardSet(
        params: { outType: Value; mgNum: Value; outInfo: Value; appendEnter: Value },
        options?: RequestOptions,
    ): Promise<Reply>;
    /** `data` = the settings as text, e.g. "主动输出;磁道2;全部输出;换行输出". */
    scardGet(params?: {}, options?: RequestOptions): Promise<DataReply>;
    /**
     * Waits up to outTime seconds (0 … 255) for a swipe; `data` = the track data (hex).
     * The whole service waits meanwhile. This request may take outTime seconds plus the usual timeout.
     */
    scardRead(params: { outTime: Value; mgNum?: Value }, options?: RequestOptions): Promise<DataReply>;

    // ---- bank card, social-security card, identity card ----
    /** `data` = the account number (decimal digits) of a chip bank card, contactless or in slot 1. */
    readBankNO(params?: {}, options?: RequestOptions): Promise<DataReply>;
    /** Reads a social-security card (contact slot 1, else contactless). slotNo is accepted but not used. */
    readSci(params?: { slotNo?: Slot }, options?: RequestOptions): Promise<SciReply>;
    /** `data` = the identity card's UID (hex). */
    readIDCardUID(params?: {}, options?: RequestOptions): Promise<DataReply>;
    /** Reads the identity card: text fields and photo. */
    readIDCard(params?: {}, options?: RequestOptions): Promise<IdCardReply>;
    /** As readIDCard, plus fingerprints in `figData` when the card holds them. */
    readIDCardEX(params?: {}, options?: RequestOptions): Promise<IdCardReply>;
}

export default CardSocket;
