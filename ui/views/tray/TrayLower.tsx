import { useEffect, useRef, useState } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import ButtonBase from '@mui/material/ButtonBase';
import Divider from '@mui/material/Divider';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { fireCommand } from '../../bridge/bridge';
import type { AppSnapshot, RecentRow, RowStatus, UpdateKind } from '../../bridge/types';
import type { TrayActionState } from '../../components/actionState';
import { ActionRow } from '../../components/ActionRow';
import { updateCheckAllowed, updateChecking } from '../../components/clock';
import { Icon } from '../../components/Icon';
import { InlineConfirm } from '../../components/InlineConfirm';
import { ToneChip } from '../../components/ToneChip';
import { visuallyHidden } from '../../components/visuallyHidden';
import { formatList, formatSize, isolate } from '../../locale';
import { controlSize, radiusPx, strokeWidth, type Tone } from '../../theme';
import { meetingPath } from './StatusCard';

export const RETRY_MS = 2000;

export const attentionPermissionKinds: { readonly [code: string]: string | undefined } = {
  call_audio_denied: 'system_audio',
  mic_denied: 'microphone',
  accessibility_missing: 'accessibility',
  mute_needs_accessibility: 'accessibility',
};

export const attentionCommands: { readonly [code: string]: string | undefined } = {
  first_run_pending: 'open_first_run',
  mic_fallback: 'open_settings',
};

interface LineAction {
  readonly label: string;
  readonly onClick: () => void;
  readonly disabled?: boolean;
}

function AttentionLine({ text, action }: { readonly text: string; readonly action?: LineAction }) {
  return (
    <Box
      role="status"
      sx={{
        display: 'flex',
        alignItems: 'center',
        gap: 2,
        my: 1.5,
        px: 3,
        py: 2,
        borderRadius: radiusPx.card,
        border: `${strokeWidth.hairline}px solid`,
        borderColor: 'tone.warn.border',
        bgcolor: 'tone.warn.fill',
        color: 'tone.warn.text',
      }}
    >
      <Icon name="alert" />
      <Typography variant="body2" component="span" sx={{ flexGrow: 1, minWidth: 0, color: 'inherit' }}>
        {text}
      </Typography>
      {action ? (
        <Button size="small" variant="outlined" disabled={action.disabled} onClick={action.onClick} sx={{ flexShrink: 0 }}>
          {action.label}
        </Button>
      ) : null}
    </Box>
  );
}

export function AttentionBlock({ snapshot }: { readonly snapshot: AppSnapshot }) {
  const { t } = useTranslation();
  const [retrying, setRetrying] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const detail = snapshot.attentionDetail;
  const values = {
    email: detail.otherAccount ?? '',
    size: formatSize(snapshot.queue.bytes, t, snapshot.locale),
    track: formatList(
      detail.gaveUp.map((track) => t(`tray.track.${track}`)),
      snapshot.locale,
    ),
  };
  const actionOf = (code: string): LineAction | undefined => {
    const kind = attentionPermissionKinds[code];
    if (kind) return { label: t('tray.actions.fix'), onClick: () => fireCommand('open_permission_settings', { kind }) };
    const command = attentionCommands[code];
    if (command) return { label: t('tray.actions.open'), onClick: () => fireCommand(command) };
    return undefined;
  };
  const retry = () => {
    if (retrying) return;
    setRetrying(true);
    fireCommand('retry_held');
    timer.current = setTimeout(() => setRetrying(false), RETRY_MS);
  };

  const held = snapshot.queue.retryableHeld > 0;
  if (snapshot.attention.length === 0 && !held) return null;
  return (
    <Box>
      {snapshot.attention.map((code) => (
        <AttentionLine key={code} text={t(`tray.attention.${code}`, values)} action={actionOf(code)} />
      ))}
      {held ? (
        <AttentionLine
          text={t('tray.attention.held_items')}
          action={{ label: retrying ? t('tray.actions.retrying') : t('tray.actions.retryHeld'), onClick: retry, disabled: retrying }}
        />
      ) : null}
    </Box>
  );
}

export const meetingChipLooks: { readonly [status in RowStatus]: { readonly tone: Tone; readonly key: string } } = {
  recording: { tone: 'info', key: 'tray.chips.recording' },
  uploading: { tone: 'info', key: 'tray.chips.uploading' },
  uploading_local: { tone: 'info', key: 'tray.chips.uploading' },
  processing: { tone: 'info', key: 'tray.chips.processing' },
  ready: { tone: 'ok', key: 'tray.chips.ready' },
  needs_review: { tone: 'warn', key: 'tray.chips.needsReview' },
  failed: { tone: 'bad', key: 'tray.chips.failed' },
};

function MeetingChip({ row }: { readonly row: RecentRow }) {
  const { t } = useTranslation();
  const look = meetingChipLooks[row.status];
  let text = t(look.key);
  if (row.status === 'processing' && row.waitingAhead !== undefined && row.waitingAhead !== null) {
    text = row.waitingAhead > 0 ? t('tray.chips.waiting', { count: row.waitingAhead }) : t('tray.chips.waitingNext');
  }
  return <ToneChip tone={look.tone}>{text}</ToneChip>;
}

function RecentMeetingRow({ row }: { readonly row: RecentRow }) {
  const { t } = useTranslation();
  const content = (
    <>
      <Typography
        variant="body1"
        component="span"
        dir="auto"
        sx={{ flexGrow: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
      >
        {row.title === '' ? t('tray.untitled') : row.title}
      </Typography>
      <MeetingChip row={row} />
    </>
  );
  const look = {
    display: 'flex',
    alignItems: 'center',
    gap: 2,
    width: 1,
    minHeight: controlSize.menuItem,
    px: 2,
    borderRadius: radiusPx.control,
    textAlign: 'start',
    justifyContent: 'flex-start',
  } as const;
  if (!row.url) return <Box sx={look}>{content}</Box>;
  return (
    <ButtonBase
      sx={{ ...look, '&:hover': { bgcolor: 'action.hover' } }}
      onClick={() => fireCommand('open_website', { path: meetingPath(row.id) })}
    >
      {content}
    </ButtonBase>
  );
}

export function RecentMeetings({ rows }: { readonly rows: readonly RecentRow[] }) {
  const { t } = useTranslation();
  if (rows.length === 0) return null;
  return (
    <Box component="section" aria-label={t('tray.lastMeetings')}>
      <Typography variant="overline" component="div" sx={{ color: 'text.secondary', px: 2, py: 1 }}>
        {t('tray.lastMeetings')}
      </Typography>
      {rows.map((row) => (
        <RecentMeetingRow key={row.id} row={row} />
      ))}
    </Box>
  );
}

export const updateStateTexts: { readonly [state in UpdateKind]: { readonly key: string; readonly versioned: boolean } } = {
  checking: { key: 'tray.update.checking', versioned: false },
  up_to_date: { key: 'tray.update.upToDate', versioned: true },
  downloading: { key: 'tray.update.downloading', versioned: true },
  ready_after_call: { key: 'tray.update.readyAfterCall', versioned: true },
  installing: { key: 'tray.update.installing', versioned: true },
  failed: { key: 'tray.update.failed', versioned: true },
  check_failed: { key: 'tray.update.checkFailed', versioned: false },
  updates_off: { key: 'tray.update.updatesOff', versioned: false },
};

export function UpdateAction({ update }: { readonly update: AppSnapshot['update'] }) {
  const { t } = useTranslation();
  const look = updateStateTexts[update.state];
  let hint: string | undefined;
  if (!look) hint = undefined;
  else if (!look.versioned) hint = t(look.key);
  else if (update.version !== null) hint = t(look.key, { version: isolate(update.version) });
  const busy = updateChecking(update.state);
  return (
    <>
      <ActionRow
        icon="retry"
        label={t('tray.actions.checkUpdates')}
        hint={hint}
        hintBelow
        busy={busy}
        disabled={!busy && !updateCheckAllowed(update.state)}
        onClick={() => fireCommand('check_for_updates')}
      />
      <Box role="status" sx={visuallyHidden}>
        {hint ?? ''}
      </Box>
    </>
  );
}

function QuitConfirm({ actions }: { readonly actions: TrayActionState }) {
  const { t } = useTranslation();
  return (
    <InlineConfirm
      question={t('tray.actions.quitConfirm')}
      yes={t('tray.actions.quitAnyway')}
      no={t('tray.actions.keepRecording')}
      onYes={() => {
        actions.setConfirmingQuit(false);
        fireCommand('quit');
      }}
      onNo={() => actions.setConfirmingQuit(false)}
    />
  );
}

export function TrayFooter({ snapshot, actions }: { readonly snapshot: AppSnapshot; readonly actions: TrayActionState }) {
  const { t } = useTranslation();
  const kind = snapshot.status.kind;
  const recording = kind === 'recording';
  const quit = () => {
    if (!recording) {
      fireCommand('quit');
      return;
    }
    actions.setConfirmingDiscard(false);
    actions.setConfirmingQuit(true);
  };
  return (
    <Box>
      {kind !== 'signed_out' ? (
        <ActionRow icon="globe" label={t('tray.actions.openWebsite')} onClick={() => fireCommand('open_website', { path: '/' })} />
      ) : null}
      {recording ? null : <UpdateAction update={snapshot.update} />}
      <ActionRow icon="sliders" label={t('tray.actions.settings')} onClick={() => fireCommand('open_settings')} />
      <Divider sx={{ my: 1.5 }} />
      {actions.confirmingQuit ? <QuitConfirm actions={actions} /> : <ActionRow icon="signout" label={t('tray.actions.quit')} onClick={quit} />}
    </Box>
  );
}
