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
    /** The action that was requested, as sent in `_act`. */
    functionName: string;
    /** 0 on success; replies that are not 0 reject with a CardSocketError instead. */
    success: number;
    /** The action's fixed message (Chinese, UTF-8), e.g. "获取版本信息成功"; see RESULTS for failures. */
    msg: string;
    /** The request's tag, set by the library (always a string). */
    _tflag: string;
    /** The result text, mostly upper-case hex (two characters per byte); absent when empty. */
    data?: string;
    /**
     * A second result member for Base64 text. No action fills it today, so
     * replies do not carry it; the identity-card photo is `photoBase64`.
     */
    Base64?: string;
}

/** Reply of openReader(): `alreadyOpen` when another page (or this one before a reload) had opened it. */
export interface OpenReply extends Reply {
    /** True when the service answered "端口未关闭" (-1): the reader was open already, which is what the page wanted. */
    alreadyOpen: boolean;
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
    /** Validity end, YYYYMMDD or a word such as "长期" (long-term). */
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
    /** The photo as Base64 JPEG (102 x 126), "" when it could not be decoded; see photoUrl(). */
    photoBase64: string;
    /** readIDCardEX only, when the card holds fingerprints: 2048 hex characters. */
    figData?: string;
    /** The address on the card; only with `withAddress` and a service that offers it. */
    address?: string;
    /** The composed front of the card as Base64 JPEG; only with `withFaces`. */
    frontBase64?: string;
    /** The composed back of the card as Base64 JPEG; only with `withFaces`. */
    backBase64?: string;
}

/** Reply of readSci (social-security card). Holder fields a card without authentication does not give are "". */
export interface SciReply extends Reply {
    /** Holder name. */
    name: string;
    /** "男", "女" or "其他". */
    sex: string;
    /** Nation, e.g. "汉". */
    nation: string;
    /** Birth date, 8 characters, YYYYMMDD. */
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

/** What serviceInfo() tells. */
export interface ServiceInfo {
    /** "cardsocket". */
    service: string;
    /** The service's version, "x.y.z". */
    version: string;
    /** What it offers beyond the 47 actions: "serviceInfo", "cancel", "events". */
    extensions: string[];
    /** "absent" no reader plugged in, "present" plugged in, "open" opened by some page. */
    reader: "absent" | "present" | "open";
    /**
     * What holds the reader now: null when idle, else the action running, for
     * how long, and whether this page sent it. Absent from older services.
     */
    busy?: { action: string; forMs: number; ownPage: boolean } | null;
    /** Requests waiting for the reader, of every page. Absent from older services. */
    queued?: number;
}

/** What CardSocket.probe() found. */
export type ProbeResult =
    | ({ state: "running" } & ServiceInfo)
    /** A service that predates serviceInfo. */
    | { state: "running"; version: null; extensions: [] }
    /** The service turned this page away: it closed with 1008, or (outside browsers) refused the handshake. */
    | { state: "refused"; permission?: LoopbackPermission }
    /**
     * Not installed, not started, nothing answered in time, or the browser
     * blocked the page (browsers report a refused handshake this way too).
     */
    | { state: "not reachable"; permission?: LoopbackPermission };

/**
 * In browsers that have it, the page's "loopback-network" permission. "denied":
 * the browser blocks this page from reaching the service (a non-secure public
 * page always); "prompt": the user will be asked. Absent where there is none.
 */
export type LoopbackPermission = "granted" | "prompt" | "denied";

/** The stable names of the service's results (RESULTS). */
export type ResultName =
    | "CANCELLED"
    | "TOO_MANY_REQUESTS"
    | "READER_NOT_OPEN"
    | "READER_ALREADY_OPEN"
    | "OPEN_FAILED"
    | "READER_ACCESS_DENIED"
    | "READER_IN_USE"
    | "NOT_AVAILABLE"
    | "READER_GONE"
    | "READER_STATUS_FAILED"
    | "BAD_PARAMETER"
    | "VALUE_REFUSED"
    | "TRANSFER_FAILED"
    | "TOO_LONG"
    | "READER_BUSY"
    | "RESET_FAILED"
    | "POWER_OFF_BAD_REPLY"
    | "AUTH_FAILED"
    | "SWIPE_FAILED"
    | "SWIPE_TIMEOUT"
    | "NO_SWIPE"
    | "NO_CARD"
    | "CARD_READ_FAILED";

/**
 * Every name a CardSocketError can carry: a result of the service, one of
 * the library's own (ErrorCode), or "FAILED" for a result the table lacks.
 */
export type ErrorName = ResultName | ErrorCode | "FAILED";

/** One row of the table of results. */
export interface ResultInfo {
    /** Stable name, e.g. "NO_CARD"; the same as CardSocketError.name. */
    readonly name: ResultName;
    /** The reply's `success` value. */
    readonly code: number;
    /** The actions it applies to; ["*"] for every action. */
    readonly actions: readonly string[];
    /** An English sentence, CardSocketError.message. */
    readonly en: string;
    /** The service's message(s) exactly as sent; "%ld" stands for a number. */
    readonly zh: readonly string[];
}

/** Every failure a reply can carry. */
export declare const RESULTS: readonly ResultInfo[];

/** The row for a failure reply, or null when the table has none. */
export declare function describeResult(act: string, code: number, message: string): ResultInfo | null;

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
    /**
     * After `readerAttached`, send `close` and `open` when this page had opened
     * the reader (default false); the outcome comes as the "reopen" event.
     */
    autoReopen?: boolean;
    /** WebSocket constructor, for Node (e.g. the `ws` package); browsers use their own. */
    WebSocket?: new (url: string) => unknown;
}

export interface RequestOptions {
    /** Time limit for this request in ms, overriding the default. */
    timeout?: number;
    /**
     * Aborts the request: one not yet sent rejects at once (name "CANCELLED");
     * one the service is running is cancelled there (-30, name "CANCELLED")
     * unless it had already finished, in which case its real result comes.
     */
    signal?: AbortSignal;
}

export type ErrorCode =
    | "NOT_CONNECTED"
    | "CONNECTION_LOST"
    | "CLOSED"
    | "TIMEOUT"
    | "UNKNOWN_ACTION"
    | "BAD_PARAMETER"
    | "CONNECT_FAILED"
    | "CANCELLED"
    | "BAD_REPLY"
    | "REFUSED";

export declare const ErrorCodes: { readonly [K in ErrorCode]: K };

/**
 * Why a request failed. When the service answered with a failure, `code` is
 * its `success` value, `name` the result's stable name from RESULTS (e.g.
 * "READER_NOT_OPEN", "NO_CARD", "CANCELLED"; "FAILED" for a result the table
 * lacks), `message` an English sentence, `serviceMessage` the reply's `msg`
 * as received and `reply` the whole reply. When the library gave up, `code`
 * and `name` are one of ErrorCodes.
 */
export declare class CardSocketError extends Error {
    readonly name: ErrorName;
    readonly code: number | ErrorCode;
    readonly act?: string;
    readonly serviceMessage?: string;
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

/** Actions beyond the 47, answered out of turn: serviceInfo, cancel, subscribe, unsubscribe. */
export declare const EXTENSION_ACTIONS: readonly string[];

/** The service's events and the subscription group each belongs to. */
export declare const EVENTS: {
    readonly readerAttached: "reader";
    readonly readerDetached: "reader";
    readonly readerBusy: "reader";
    readonly readerIdle: "reader";
    readonly cardInserted: "card";
    readonly cardRemoved: "card";
};

/** A data: URL of the ID-card photo for an <img>, "" when there is none. */
export declare function photoUrl(replyOrBase64: IdCardReply | string | null | undefined): string;

/** The request text sent for an action (apostrophes escaped as \u0027). */
export declare function encodeRequest(act: string, tflag: string, params?: Record<string, Value>): string;

/** A card placed on or taken from the reader; no identifier of the card. */
export interface CardEvent {
    event: "cardInserted" | "cardRemoved";
    /** Where the card is. */
    field: "contactless" | "contact";
    /** The kind, when the service could tell it. */
    kind?: "idcard" | "typeA" | "iso15693";
    /**
     * Grows with every change of the cards the service sees (newer services):
     * data read under a smaller number belongs to a card that has left.
     */
    seq?: number;
}

/** Where the connection stands; "refused": the service turned this page away. */
export type ConnectionState = "closed" | "connecting" | "open" | "reconnecting" | "refused";

export interface EventDetails {
    open: { url: string };
    /** `refused`: the service turned the page away (1008, or a refused handshake); no reconnection follows. */
    close: { code: number; reason: string; wasOpen: boolean; refused: boolean };
    /** The connection state changed; see CardSocket.state. */
    state: { state: ConnectionState };
    /** A connection error, or a subscription the service refused; `message` is "" in browsers. */
    error: { url: string; message: string };
    reconnecting: { attempt: number; delay: number };
    /** A request was sent. */
    request: { act: string; tflag: string; text: string };
    /** A text arrived; `reply` is null when it was not a JSON object. */
    reply: { text: string; reply: Record<string, unknown> | null };
    /** The reader was opened again: after a reconnection (when this page had opened it), or by autoReopen after it was put back. */
    reopen: { ok: true; reply: OpenReply } | { ok: false; error: CardSocketError };
    /** Service events: the first listener subscribes to them. */
    cardInserted: CardEvent & { event: "cardInserted" };
    cardRemoved: CardEvent & { event: "cardRemoved" };
    readerAttached: { event: "readerAttached" };
    readerDetached: { event: "readerDetached"; seq?: number };
    /** Another page's request has held the reader for a second (`ownPage` false). */
    readerBusy: { event: "readerBusy"; action: string; ownPage: boolean; seq?: number };
    /** The reader is free again. */
    readerIdle: { event: "readerIdle"; seq?: number };
}

/** Slot of a contact card: 1 user card, "11".."14" SAM sockets, 33..36 further slots. */
export type Slot = Value;
/** SLE memory card type. */
export type MemoryCardType = "4442" | "4428";

/** Actions without parameters: any key is an error (a misspelt one too). */
export type NoParams = { [key: string]: never };

/** Contact CPU card resets and power-off. */
export interface SlotParams { slotNo: Slot }

/** cardRun: the slot and one command APDU (hex). */
export interface CardRunParams { slotNo: Slot; apdu: string }

/** mcardRun: one command APDU (hex). */
export interface McardRunParams { apdu: string }

/** cardm1Auth: a block of the sector, its 6-byte key (12 hex characters), key A or B. */
export interface M1AuthParams { addr: Value; key: string; keyType: "A" | "B" }

/** cardm1Read, cardm1NumRead: the block. */
export interface M1BlockParams { addr: Value }

/** cardm1Write: the block and its 16 bytes (32 hex characters). */
export interface M1WriteParams { addr: Value; data: string }

/** cardm1NumInit: the block and its value, 0 … 4294967295. */
export interface M1NumInitParams { addr: Value; numInit: Value }

/** cardm1NumAdd, cardm1NumDe: the block and the amount. */
export interface M1NumValueParams { addr: Value; numValue: Value }

/** card15693Read, card15693Lock: the block. */
export interface TagBlockParams { addr: Value }

/** card15693Write: the block and its 4 bytes (8 hex characters). */
export interface TagWriteParams { addr: Value; data: string }

/** card15693WriteAFI, card15693WriteDSFID: the value as a decimal number 0 … 255. */
export interface TagAfiDsfidParams { afidsiddata: Value }

/** SLE memory card actions that need only the card type. */
export interface MemoryCardParams { type: MemoryCardType }

/** card44Read, card44ReadePro: where and how many bytes. */
export interface MemoryRangeParams { type: MemoryCardType; offset: Value; size: Value }

/** card44Write, card44WritePro: where, how many bytes, and the bytes (hex). */
export interface MemoryWriteParams { type: MemoryCardType; offset: Value; size: Value; data: string }

/** card44AuthPIN, card44EditPIN: the PIN in hex, 6 characters for 4442, 4 for 4428. */
export interface MemoryPinParams { type: MemoryCardType; key: string }

/** scardSet: the output settings. */
export interface SwipeSettingsParams { outType: Value; mgNum: Value; outInfo: Value; appendEnter: Value }

/** scardRead: seconds to wait (0 … 255) and the tracks. */
export interface SwipeReadParams { outTime: Value; mgNum?: Value }

/** readSci: slotNo is accepted but not used. */
export interface SciParams { slotNo?: Slot }

/** readIDCard, readIDCardEX: extras a service may add on request; without them the reply is the plain one. */
export interface IdCardParams {
    /** Add `address` to the reply. */
    withAddress?: boolean | 0 | 1;
    /** Add `frontBase64` and `backBase64`, the composed card faces (JPEG). */
    withFaces?: boolean | 0 | 1;
}

export declare class CardSocket extends EventTarget {
    constructor(url?: string, options?: CardSocketOptions);
    readonly url: string;
    readonly connected: boolean;
    /** Where the connection stands; "refused" stays until connect() is called again. */
    readonly state: ConnectionState;

    static readonly DEFAULT_URL: typeof DEFAULT_URL;
    static readonly ACTIONS: typeof ACTIONS;
    static readonly EXTENSION_ACTIONS: typeof EXTENSION_ACTIONS;
    static readonly EVENTS: typeof EVENTS;
    static readonly RESULTS: typeof RESULTS;
    static readonly ErrorCodes: typeof ErrorCodes;
    static readonly CardSocketError: typeof CardSocketError;
    static describeResult: typeof describeResult;
    static photoUrl: typeof photoUrl;
    static encodeRequest: typeof encodeRequest;

    /**
     * Whether the service runs for this page, without keeping a connection:
     * for a page that wants to show an install hint. Default timeout 3000 ms.
     */
    static probe(url?: string, options?: { timeout?: number; WebSocket?: CardSocketOptions["WebSocket"] }): Promise<ProbeResult>;

    /** The last serviceInfo() answer on this connection; null before one, and on a service without it. */
    readonly info: ServiceInfo | null;

    /** What the service is and offers; answered at once, without touching the reader. Rejects with UNKNOWN_ACTION on an older service. */
    serviceInfo(options?: RequestOptions): Promise<ServiceInfo>;
    /** Cancels every request of this page still waiting, here and in the service; resolves with how many. */
    cancel(options?: RequestOptions): Promise<number>;

    /** Opens the connection (one attempt); rejects with CONNECT_FAILED. */
    connect(): Promise<void>;
    /** Closes the connection, stops reconnecting, rejects pending requests with CLOSED. */
    close(): void;
    /** Subscribes to an event; returns the function that unsubscribes. */
    on<K extends keyof EventDetails>(type: K, listener: (detail: EventDetails[K]) => void): () => void;
    /** Sends any action; resolves with its reply, rejects with CardSocketError. */
    request<R extends Reply = Reply>(act: string, params?: Record<string, Value>, options?: RequestOptions): Promise<R>;

    // ---- reader ----
    /**
     * Action `open`: claims the USB reader. Needed before any card action.
     * The reader's state is shared by every page: when it is open already
     * this resolves with `alreadyOpen: true`.
     */
    openReader(params?: NoParams, options?: RequestOptions): Promise<OpenReply>;
    /** Action `close`: releases the reader. */
    closeReader(params?: NoParams, options?: RequestOptions): Promise<Reply>;
    /** Sounds the reader's beeper. */
    beep(params?: NoParams, options?: RequestOptions): Promise<Reply>;
    /** The reader's version text in `data`. */
    version(params?: NoParams, options?: RequestOptions): Promise<DataReply>;

    // ---- contact CPU card ----
    /** Cold reset; `data` = the answer to reset (hex). (The action name is spelled "Clod".) */
    cardClodPowerOn(params: SlotParams, options?: RequestOptions): Promise<DataReply>;
    /** Warm reset; `data` = the answer to reset (hex). */
    cardHotPowerOn(params: SlotParams, options?: RequestOptions): Promise<DataReply>;
    cardPowerOff(params: SlotParams, options?: RequestOptions): Promise<Reply>;
    /** Sends one command APDU (hex); `data` = the response with its status word, e.g. "…9000". */
    cardRun(params: CardRunParams, options?: RequestOptions): Promise<DataReply>;

    // ---- contactless Type A CPU card ----
    /** Activates a card in the field; `data` = its answer to activation (hex). */
    mcardPowerOn(params?: NoParams, options?: RequestOptions): Promise<DataReply>;
    /** The service never answers this action: resolves with null at once. */
    mcardPowerOff(params?: NoParams, options?: RequestOptions): Promise<null>;
    /** Sends one APDU to the activated card; `data` = its response without the status word. */
    mcardRun(params: McardRunParams, options?: RequestOptions): Promise<DataReply>;
    /** Switches the RF field on. */
    openAnt(params?: NoParams, options?: RequestOptions): Promise<Reply>;
    /** Switches the RF field off. */
    closeAnt(params?: NoParams, options?: RequestOptions): Promise<Reply>;

    // ---- Mifare Classic (M1) ----
    /** `data` = the card's UID (hex). */
    cardm1Find(params?: NoParams, options?: RequestOptions): Promise<DataReply>;
    /** Authenticates the sector of block `addr` (sector = addr / 4) with a 6-byte key (12 hex characters). keyType is exactly "A" or "B". */
    cardm1Auth(params: M1AuthParams, options?: RequestOptions): Promise<Reply>;
    /** `data` = the 16 bytes of block `addr` (32 hex characters). */
    cardm1Read(params: M1BlockParams, options?: RequestOptions): Promise<DataReply>;
    /** Writes 16 bytes (32 hex characters) to block `addr`. */
    cardm1Write(params: M1WriteParams, options?: RequestOptions): Promise<Reply>;
    /** Formats block `addr` as a value block holding numInit (0 … 4294967295). */
    cardm1NumInit(params: M1NumInitParams, options?: RequestOptions): Promise<Reply>;
    /** Adds numValue to the value block. */
    cardm1NumAdd(params: M1NumValueParams, options?: RequestOptions): Promise<Reply>;
    /** Subtracts numValue from the value block. */
    cardm1NumDe(params: M1NumValueParams, options?: RequestOptions): Promise<Reply>;
    /** `data` = the value of the value block as decimal text. */
    cardm1NumRead(params: M1BlockParams, options?: RequestOptions): Promise<DataReply>;

    // ---- ISO 15693 tags ----
    /** `data` = the tag's UID (hex). */
    card15693Find(params?: NoParams, options?: RequestOptions): Promise<DataReply>;
    /** `data` = the 4-byte block `addr` (hex). */
    card15693Read(params: M1BlockParams, options?: RequestOptions): Promise<DataReply>;
    /** Writes 4 bytes (8 hex characters) to block `addr`. */
    card15693Write(params: M1WriteParams, options?: RequestOptions): Promise<Reply>;
    /** Writes the AFI, given as a decimal number 0 … 255. */
    card15693WriteAFI(params: TagAfiDsfidParams, options?: RequestOptions): Promise<Reply>;
    card15693LockAFI(params?: NoParams, options?: RequestOptions): Promise<Reply>;
    /** Writes the DSFID, given as a decimal number 0 … 255. */
    card15693WriteDSFID(params: TagAfiDsfidParams, options?: RequestOptions): Promise<Reply>;
    card15693LockDSFID(params?: NoParams, options?: RequestOptions): Promise<Reply>;
    /** Locks block `addr` for good. */
    card15693Lock(params: M1BlockParams, options?: RequestOptions): Promise<Reply>;
    /** `data` = the tag's system information (hex). */
    card15693Info(params?: NoParams, options?: RequestOptions): Promise<DataReply>;

    // ---- SLE4442 / SLE4428 memory cards ----
    /** `data` = the answer to reset (hex). */
    card44PowerOn(params: MemoryCardParams, options?: RequestOptions): Promise<DataReply>;
    card44PowerOff(params: MemoryCardParams, options?: RequestOptions): Promise<Reply>;
    /** `data` = `size` bytes from `offset` (hex). 4442: offset + size ≤ 256; 4428: ≤ 1024. */
    card44Read(params: MemoryRangeParams, options?: RequestOptions): Promise<DataReply>;
    /** Writes `size` bytes of `data` (hex) at `offset`; needs card44AuthPIN first. */
    card44Write(
        params: MemoryWriteParams,
        options?: RequestOptions,
    ): Promise<Reply>;
    /** Presents the PIN: 6 hex characters for 4442, 4 for 4428. */
    card44AuthPIN(params: MemoryPinParams, options?: RequestOptions): Promise<Reply>;
    /** Changes the PIN (after card44AuthPIN). */
    card44EditPIN(params: MemoryPinParams, options?: RequestOptions): Promise<Reply>;
    /** `data` = the remaining PIN attempts as decimal text. */
    card44AuthNum(params: MemoryCardParams, options?: RequestOptions): Promise<DataReply>;
    /** `data` = "00" or "01" per address from offset (01 = write-protected); offset, size ≤ 32. */
    card44ReadePro(params: MemoryRangeParams, options?: RequestOptions): Promise<DataReply>;
    /** Write-protects `size` bytes at `offset` (offset, size ≤ 32), with `data` (hex) for those bytes. */
    card44WritePro(
        params: MemoryWriteParams,
        options?: RequestOptions,
    ): Promise<Reply>;

    // ---- magnetic stripe ----
    /**
     * Output settings: outType 0 active / 1 passive; mgNum tracks 1, 2, 3 or 4 (= 2 and 3);
     * outInfo 0 everything / 1 without start and end marks / 2 data only; appendEnter 0 or 1.
     */
    scardSet(
        params: SwipeSettingsParams,
        options?: RequestOptions,
    ): Promise<Reply>;
    /** `data` = the settings as text, e.g. "主动输出;磁道2;全部输出;换行输出". */
    scardGet(params?: NoParams, options?: RequestOptions): Promise<DataReply>;
    /**
     * Waits up to outTime seconds (0 … 255) for a swipe; `data` = the track data (hex).
     * Pass a `signal` to stop waiting (a service with `cancel` frees the reader at once).
     * This request may take outTime seconds plus the usual timeout.
     */
    scardRead(params: SwipeReadParams, options?: RequestOptions): Promise<DataReply>;

    // ---- bank card, social-security card, identity card ----
    /** `data` = the account number (decimal digits) of a chip bank card, contactless or in slot 1. */
    readBankNO(params?: NoParams, options?: RequestOptions): Promise<DataReply>;
    /** Reads a social-security card (contact slot 1, else contactless). slotNo is accepted but not used. */
    readSci(params?: SciParams, options?: RequestOptions): Promise<SciReply>;
    /** `data` = the identity card's UID (hex). */
    readIDCardUID(params?: NoParams, options?: RequestOptions): Promise<DataReply>;
    /** Reads the identity card: text fields and photo. */
    readIDCard(params?: IdCardParams, options?: RequestOptions): Promise<IdCardReply>;
    /** As readIDCard, plus fingerprints in `figData` when the card holds them. */
    readIDCardEX(params?: IdCardParams, options?: RequestOptions): Promise<IdCardReply>;
}

export default CardSocket;
